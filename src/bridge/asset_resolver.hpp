#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.hpp"

namespace velmora::bridge {

inline constexpr std::string_view kLocalOrigin = "app://localhost";

struct ResolvedAsset {
    std::string name;  // the key that hit, e.g. "/index.html"
    std::vector<std::uint8_t> bytes;
};

// Maps a URL of the local origin to an asset: the path without query and
// fragment, percent-decoded, then the path itself, the path + ".html", the
// path + "/index.html" and finally "index.html"; the first hit wins.
std::optional<ResolvedAsset> resolveAsset(const AssetTable& assets, std::string_view url);

// The media type for a file name, by its extension.
std::string_view mediaTypeFor(std::string_view name);

}  // namespace velmora::bridge
