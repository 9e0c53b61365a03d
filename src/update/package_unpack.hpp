#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.hpp"
#include "update/unpack_limits.hpp"

namespace velmora::update {

struct UnpackSummary {
    std::uint64_t entries = 0;     // tar entries read, of any type
    std::uint64_t totalBytes = 0;  // sum of the regular files' sizes
};

// Reads every header of a gzip-compressed tar without writing anything and
// refuses it when it is over one of `limits`, naming the cap.
Result<UnpackSummary> surveyPackage(std::span<const std::uint8_t> package,
                                    const UnpackLimits& limits);

// Whether a package of that size fits the file system described by `fs`;
// the error says what is short (space or file slots) and by how much.
Status fitsFileSystem(const UnpackSummary& package, const struct statvfs& fs);

// Unpacks a gzip-compressed tar into `destination`, dropping the first
// component of every path (the package's top folder). Directories, regular
// files, symbolic links and hard links are created; device files and FIFOs
// are not. Anything that would land or point outside `destination` (an
// absolute path, "..", a link leading out) refuses the whole package.
//
// The package is surveyed first (caps, then free space of `destination`'s
// file system), so nothing is written for a package that cannot fit. Every
// write is checked: a failure names the entry and the system's reason, and
// each file must hold exactly its entry's size. On error the caller removes
// `destination`; what it holds then is incomplete.
Result<UnpackSummary> unpackPackage(std::span<const std::uint8_t> package,
                                    const std::filesystem::path& destination,
                                    const UnpackLimits& limits);

}  // namespace velmora::update
