#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::services {

// What a second launch tells the running instance: its working folder, two
// zero bytes, then its arguments joined by single zero bytes. The end of the
// stream ends the message; there is no header.
//
// A launcher's activation token rides as one more argument after the real
// ones: the record separator U+001E, "activation-token=", then the token.
// An instance of an older version takes it for an argument, and it ignores
// the arguments of a second launch, so it still raises its window (only
// without the token); this version takes it out of the list again.
struct Handoff {
    std::string workingFolder;
    std::vector<std::string> args;
    std::string activationToken;  // empty: the launch came without one
    friend bool operator==(const Handoff&, const Handoff&) = default;
};

inline constexpr std::string_view kActivationTokenMark =
    "\x1e"
    "activation-token=";

// Every text is made valid UTF-8 on the way out (ill-formed bytes become
// U+FFFD), so the receiver can insist on valid UTF-8. A token that is not
// usable (see isUsableActivationToken) is left out. A last argument that
// starts with the token's mark is followed by a token argument, empty when
// there is no token, so that it is not taken for the token.
std::string encodeHandoff(std::string_view workingFolder, const std::vector<std::string>& args,
                          std::string_view activationToken = {});

// nullopt when the bytes are not valid UTF-8. Without the two-zero separator
// the folder is empty and the argument list holds one empty text. A final
// token argument is taken out of the list; an unusable token is dropped.
std::optional<Handoff> decodeHandoff(std::string_view bytes);

// Tokens are opaque to us but go on to the window system: printable ASCII,
// at most 1024 bytes, nothing else.
bool isUsableActivationToken(std::string_view token);

// The token a launcher gave this process: XDG_ACTIVATION_TOKEN (Wayland),
// else DESKTOP_STARTUP_ID (X11 start-up notification); empty without one or
// when it is not usable. Reads the environment only: no window system.
std::string launchActivationToken();

// The message of this process: its current folder (empty when it cannot be
// read), its own command line, program path first, and its launch token.
std::string encodeThisLaunch();

}  // namespace velmora::services
