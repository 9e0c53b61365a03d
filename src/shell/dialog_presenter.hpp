#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::shell {

enum class DialogStyle { Info, Warning, Error };

// A native alert as the backend shows it: headline, text, style and the
// button titles in the order they are added; the first is the default.
struct DialogSpec {
    std::string title;
    std::string message;
    DialogStyle style = DialogStyle::Info;
    std::vector<std::string> buttons;
};

// Responses are numbered like the alert's buttons: 1000 for the first, 1001,
// 1002; anything else means the dialog ended some other way.
inline constexpr int kFirstButtonResponse = 1000;

// Names a presented dialog, so its presenter can close it; 0 names none.
using DialogId = std::uint64_t;

}  // namespace velmora::shell
