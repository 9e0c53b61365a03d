#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

// $XDG_RUNTIME_DIR when it names a folder that only this user can enter
// (an absolute path to a directory owned by the effective user, with no
// access for group or others); otherwise none, and callers fall back.
std::optional<std::filesystem::path> userRuntimeDir();

}  // namespace velmora
