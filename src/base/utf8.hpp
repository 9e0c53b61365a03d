#pragma once

#include <string>
#include <string_view>

namespace velmora {

bool isValidUtf8(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD, the way a lossy decoder does.
std::string toUtf8Lossy(std::string_view bytes);

// Decodes %XX escapes; malformed escapes stay as they are. The result is raw
// bytes: callers decide whether to make it valid UTF-8.
std::string percentDecode(std::string_view text);

}  // namespace velmora
