#include "config/asset_table.hpp"

#include <brotli/decode.h>
#include <dlfcn.h>

namespace velmora {
namespace generated {
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
}  // namespace generated

namespace {

// The decoder is loaded when the first local page is served, not linked: a
// launch handed to the running instance then never maps it, and by the time
// a page asks, the web engine has usually mapped the same library already.
struct BrotliDecoder {
    decltype(&BrotliDecoderCreateInstance) create = nullptr;
    decltype(&BrotliDecoderDecompressStream) decompress = nullptr;
    decltype(&BrotliDecoderDestroyInstance) destroy = nullptr;

    bool usable() const { return create && decompress && destroy; }
};

const BrotliDecoder& brotliDecoder() {
    static const BrotliDecoder decoder = [] {
        BrotliDecoder d;
        // Stays loaded for the life of the process.
        void* library = ::dlopen("libbrotlidec.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return d;
        d.create =
            reinterpret_cast<decltype(d.create)>(::dlsym(library, "BrotliDecoderCreateInstance"));
        d.decompress = reinterpret_cast<decltype(d.decompress)>(
            ::dlsym(library, "BrotliDecoderDecompressStream"));
        d.destroy =
            reinterpret_cast<decltype(d.destroy)>(::dlsym(library, "BrotliDecoderDestroyInstance"));
        return d;
    }();
    return decoder;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
    for (const auto& entry : entries_) {
        if (entry.path != path)
            continue;
        // Without a decoder nothing can be decompressed: the entry counts as absent.
        const BrotliDecoder& brotli = brotliDecoder();
        if (!brotli.usable())
            return std::nullopt;
        std::vector<std::uint8_t> out;
        BrotliDecoderState* state = brotli.create(nullptr, nullptr, nullptr);
        if (!state)
            return std::nullopt;
        const std::uint8_t* next_in = entry.brotli.data();
        std::size_t avail_in = entry.brotli.size();
        BrotliDecoderResult result;
        do {
            std::uint8_t buffer[4096];
            std::uint8_t* next_out = buffer;
            std::size_t avail_out = sizeof buffer;
            result = brotli.decompress(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
            out.insert(out.end(), buffer, next_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        brotli.destroy(state);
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
