// Z85: the page's invoke key is sixteen random bytes in this form.
#include <algorithm>
#include <optional>
#include <vector>

#include "base/z85.hpp"
#include "fuzz_check.hpp"

namespace {

// A decoder of our own, as the check's second opinion: the program has none.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 5 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 5) {
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < 5; ++k) {
            auto digit = velmora::kZ85Alphabet.find(text[i + k]);
            if (digit == std::string_view::npos)
                return std::nullopt;
            value = value * 85 + digit;
        }
        if (value > 0xFFFFFFFF)
            return std::nullopt;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    auto encoded = velmora::z85Encode(bytes);
    FUZZ_CHECK(encoded.has_value() == (size % 4 == 0));
    if (encoded) {
        FUZZ_CHECK(encoded->size() == size / 4 * 5);
        auto back = decode(*encoded);
        FUZZ_CHECK(back && std::ranges::equal(*back, bytes));
    }

    // A text that decodes encodes back to itself: one text per byte string.
    auto input = velmora::fuzz::text(data, size);
    if (auto decoded = decode(input)) {
        auto again = velmora::z85Encode(*decoded);
        FUZZ_CHECK(again && *again == input);
    }
    return 0;
}
