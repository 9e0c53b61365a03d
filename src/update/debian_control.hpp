#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::update {

// The fields of the "control" file in a Debian package's control.tar.gz
// (first line of each; continuation lines are dropped). The file is read
// with a cap on its size; an archive without it, or one libarchive cannot
// read, is refused.
Result<std::map<std::string, std::string>> readDebianControl(
    std::span<const std::uint8_t> controlArchive);

// A Debian package is this shell's, for this machine, at `version`: its
// control file says Package velmora-ft, the Debian architecture of `arch`
// and the version the signature binds, so dpkg installs exactly what was
// verified.
[[nodiscard]] Status checkDebianPackage(std::span<const std::uint8_t> deb, std::string_view version,
                                        std::string_view arch);

}  // namespace velmora::update
