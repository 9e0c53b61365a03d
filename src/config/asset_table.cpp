#include "config/asset_table.hpp"

#include <brotli/decode.h>

namespace velmora {
namespace generated {
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
}  // namespace generated

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
    for (const auto& entry : entries_) {
        if (entry.path != path)
            continue;
        std::vector<std::uint8_t> out;
        BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        if (!state)
            return std::nullopt;
        const std::uint8_t* next_in = entry.brotli.data();
        std::size_t avail_in = entry.brotli.size();
        BrotliDecoderResult result;
        do {
            std::uint8_t buffer[4096];
            std::uint8_t* next_out = buffer;
            std::size_t avail_out = sizeof buffer;
            result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out,
                                                   &next_out, nullptr);
            out.insert(out.end(), buffer, next_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        BrotliDecoderDestroyInstance(state);
        if (result != BROTLI_DECODER_RESULT_SUCCESS)
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

const AssetTable& embeddedAssets() {
    static const AssetTable table({generated::kAssets, generated::kAssetCount});
    return table;
}

}  // namespace velmora
