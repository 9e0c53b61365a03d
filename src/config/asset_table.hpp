#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct EmbeddedAsset {
    std::string_view path;                 // always with a leading "/"
    std::span<const std::uint8_t> brotli;  // compressed at build time
};

class AssetTable {
  public:
    explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

    // The decompressed bytes, or nothing for a missing key or bytes that do
    // not decompress. Decompresses afresh on every call.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::span<const EmbeddedAsset> entries_;
};

const AssetTable& embeddedAssets();

}  // namespace velmora
