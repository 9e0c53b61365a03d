// Strict Base64: the key and signature settings and the manifest's
// signature field. Every byte string has exactly one accepted text.
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "fuzz_check.hpp"

namespace {

// An encoder of our own, as the check's second opinion: the program has none.
std::string encode(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (i + 1 < size)
            group |= std::uint32_t{data[i + 1]} << 8;
        if (i + 2 < size)
            group |= data[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < size ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[group & 63] : '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = velmora::fuzz::text(data, size);

    // A text that decodes is the one encoding of what it decodes to.
    if (auto decoded = velmora::base64Decode(input))
        FUZZ_CHECK(encode(decoded->data(), decoded->size()) == input);

    // Any bytes, encoded, decode back to themselves.
    auto back = velmora::base64Decode(encode(data, size));
    FUZZ_CHECK(back && *back == std::vector<std::uint8_t>(data, data + size));
    return 0;
}
