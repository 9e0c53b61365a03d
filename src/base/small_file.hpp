#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora {

// Reads a file the shell keeps for itself: only a regular file, never through
// a link, never waiting on a FIFO or a device, and at most `maxBytes` of it.
// `kind` names it in the error past that size ("a window-state file").
Result<std::string> readSmallFile(const std::filesystem::path& file, std::size_t maxBytes,
                                  std::string_view kind);

// Creates the folder and its parents as needed, then replaces the file as a
// whole: the text goes to a new file beside it, reaches the disk, and is
// renamed over the old one, so a crash or a full disk leaves the previous
// file intact. Anything but a regular file in its place is an error and is
// left alone. Errors read "cannot save {file}: …".
Status replaceSmallFile(const std::filesystem::path& file, std::string_view text);

}  // namespace velmora
