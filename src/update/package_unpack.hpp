#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "update/unpack_limits.hpp"

namespace velmora::update {

struct UnpackSummary {
    std::uint64_t entries = 0;     // tar entries read, of any type
    std::uint64_t totalBytes = 0;  // sum of the regular files' sizes
};

// Reads every header of a gzip-compressed tar without writing anything and
// refuses it when it is over one of `limits`, naming the cap, or when it
// holds an entry the unpacker would refuse: a path that leaves the package,
// an entry placed through a link, a hard link to anything but one of its
// files, or a symbolic link that, followed through the links of the tree
// the package makes, leads out of it.
Result<UnpackSummary> surveyPackage(std::span<const std::uint8_t> package,
                                    const UnpackLimits& limits);

// Whether a package of that size fits the file system described by `fs`;
// the error says what is short (space or file slots) and by how much.
Status fitsFileSystem(const UnpackSummary& package, const struct statvfs& fs);

// How the unpacked tree is made: which mode bits it keeps, and whose it is
// (none: whoever unpacks it).
struct UnpackOptions {
    mode_t keptModeBits = 01777;  // no set-id bits
    struct Owner {
        uid_t uid;
        gid_t gid;
    };
    std::optional<Owner> owner;
};

// Unpacks a gzip-compressed tar into `destination`, dropping the first
// component of every path (the package's top folder). Directories, regular
// files, symbolic links and hard links are created; device files and FIFOs
// are not. Anything that would land or point outside `destination` (an
// absolute path, "..", a link leading out) refuses the whole package; the
// survey above refuses it before anything is written.
//
// The package is surveyed first (caps, then free space of `destination`'s
// file system), so nothing is written for a package that cannot fit. Every
// write is checked: a failure names the entry and the system's reason, and
// each file must hold exactly its entry's size. On error the caller removes
// `destination`; what it holds then is incomplete.
Result<UnpackSummary> unpackPackage(std::span<const std::uint8_t> package,
                                    const std::filesystem::path& destination,
                                    const UnpackLimits& limits);

// The same into a folder held open: every entry is made from that
// descriptor down, component by component, never through a link.
Result<UnpackSummary> unpackPackageAt(std::span<const std::uint8_t> package, int destination,
                                      const UnpackLimits& limits, const UnpackOptions& options);

}  // namespace velmora::update
