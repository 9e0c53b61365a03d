#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::update {

// A Semantic Versioning 2.0.0 version. The pre-release and build parts keep
// their text (without the "-" and "+"); they are compared identifier by
// identifier.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string preRelease;
    std::string build;

    friend bool operator==(const Version&, const Version&) = default;
};

// Strict grammar: no leading zeros in numeric parts, no empty identifiers,
// no surrounding whitespace, no "v" prefix.
Result<Version> parseVersion(std::string_view text);

// Drops every leading "v" (a manifest may write "v1.2.3" or even "vv1.2.3").
std::string_view stripVersionPrefix(std::string_view text);

// The canonical text: major.minor.patch[-pre][+build].
std::string toString(const Version& version);

// Semantic Versioning 2.0.0 precedence, then the build metadata as a last
// tie-breaker so that the order is total and agrees with ==.
std::strong_ordering compareVersions(const Version& a, const Version& b);

}  // namespace velmora::update
