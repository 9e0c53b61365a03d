#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::update {

// The program a shell starts after installing a package.
inline constexpr const char* kShellExecutable = "velmora-desktop";

// Checks, without running it, that the unpacked package's velmora-desktop is
// a regular file the user may execute and an ELF program for `arch` (the
// architecture name of a platform key, "x86_64", "aarch64", ...). Returns a
// description such as "ELF 64-bit x86_64 executable", or why a shell on that
// architecture could not start it.
Result<std::string> checkShellExecutable(const std::filesystem::path& unpacked,
                                         std::string_view arch);

// The same check of velmora-desktop in the folder open at `folder`, through
// that descriptor and never through a link: what root judges.
Result<std::string> checkShellExecutableAt(int folder, std::string_view arch);

}  // namespace velmora::update
