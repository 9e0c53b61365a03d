#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::services {

// What a second launch tells the running instance: its working folder, two
// zero bytes, then its arguments joined by single zero bytes. The end of the
// stream ends the message; there is no header.
struct Handoff {
    std::string workingFolder;
    std::vector<std::string> args;
    friend bool operator==(const Handoff&, const Handoff&) = default;
};

// Every text is made valid UTF-8 on the way out (ill-formed bytes become
// U+FFFD), so the receiver can insist on valid UTF-8.
std::string encodeHandoff(std::string_view workingFolder, const std::vector<std::string>& args);

// nullopt when the bytes are not valid UTF-8. Without the two-zero separator
// the folder is empty and the argument list holds one empty text.
std::optional<Handoff> decodeHandoff(std::string_view bytes);

// The message of this process: its current folder (empty when it cannot be
// read) and its own command line, program path first.
std::string encodeThisLaunch();

}  // namespace velmora::services
