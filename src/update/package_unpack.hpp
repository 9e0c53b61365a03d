#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.hpp"

namespace velmora::update {

// Unpacks a gzip-compressed tar into `destination`, dropping the first
// component of every path (the package's top folder). Directories, regular
// files, symbolic links and hard links are created; device files and FIFOs
// are not. Anything that would land or point outside `destination` (an
// absolute path, "..", a link leading out) refuses the whole package.
Status unpackPackage(std::span<const std::uint8_t> package,
                     const std::filesystem::path& destination);

}  // namespace velmora::update
