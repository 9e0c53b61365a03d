#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "services/window_state_record.hpp"

namespace velmora::services {

// Two-space indent, ": " between key and value, the ten members in their
// fixed order, no newline after the final "}".
std::string serializeWindowStates(const WindowStateTable& table);

// A state file larger than this is treated like a damaged one: the shell's
// one window needs a few hundred bytes.
inline constexpr std::size_t kMaxWindowStateFileBytes = 64 * 1024;

// Window labels are short names the program gives its windows; a record under
// a longer label can belong to no window, and is read past and not kept.
inline constexpr std::size_t kMaxWindowLabelBytes = 255;

// Strict: one object of labels, each an object with all ten keys exactly
// once or an array of the ten values in order. Anything else is an error.
// A pure function of the bytes, so it can be driven by a fuzzer.
Result<WindowStateTable> parseWindowStates(std::string_view text);

// $XDG_CONFIG_HOME/{identifier}, or ~/.config/{identifier}.
Result<std::filesystem::path> appConfigDir(std::string_view identifier);

// Reads only a regular file, never through a link, never waiting on a FIFO
// or a device, and at most kMaxWindowStateFileBytes of it.
Result<WindowStateTable> readWindowStateFile(const std::filesystem::path& file);

// Creates the folder and its parents as needed, then replaces the file as a
// whole: the table goes to a new file beside it, reaches the disk, and is
// renamed over the old one, so a crash or a full disk leaves the previous
// file intact. Anything but a regular file in its place is an error and is
// left alone.
Status writeWindowStateFile(const std::filesystem::path& file, const WindowStateTable& table);

}  // namespace velmora::services
