#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace velmora::update {

// Where the package's data archive, unpacked as every package is (its first
// component, "opt", dropped), holds the program of /opt/velmora-ft.
inline constexpr const char* kDebianProgramFolder = "velmora-ft";

// The two archives of a Debian package (format 2.0), as spans into it.
struct DebianPackageParts {
    std::span<const std::uint8_t> control;  // control.tar.gz
    std::span<const std::uint8_t> data;     // data.tar.gz: the files dpkg installs
};

// Reads the ar container of a Debian package as the release tool writes
// it: "debian-binary" saying format 2, then control.tar.gz, then
// data.tar.gz, and nothing else. Anything other (another compression the
// unpacker cannot read, an extra member, a size past the end) is refused,
// so what the shell checks is all dpkg will see.
Result<DebianPackageParts> readDebianPackage(std::span<const std::uint8_t> deb);

}  // namespace velmora::update
