#pragma once

#include <cstdint>

#include "velmora/build_settings.hpp"

namespace velmora::update {

// What one update package may unpack to. The signature check comes first;
// these bound the damage of a misused key or a release-tool mistake.
struct UnpackLimits {
    std::uint64_t maxTotalBytes = 0;  // sum of the regular files' sizes
    std::uint64_t maxEntries = 0;     // tar entries of any type
    std::uint64_t maxPathBytes = 0;   // one entry's path or link target
};

// The caps compiled into this build.
constexpr UnpackLimits compiledUnpackLimits() {
    return {build::unpackMaxBytes, build::unpackMaxEntries, build::unpackMaxPath};
}

}  // namespace velmora::update
