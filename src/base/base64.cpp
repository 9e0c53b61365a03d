/*
 * Decodes strict, padded base64. The whole text is checked before any byte is produced, so the
 * decoding loop can use the table without testing for bad symbols. Empty input passes the checks
 * and gives an empty vector.
 */
#include "base/base64.hpp"

#include <array>
#include <string>

namespace velmora {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

// One entry per byte value, so any input byte can index the table; those outside the alphabet stay
// kInvalid.
constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto kDecode = makeDecodeTable();

std::unexpected<Error> invalidSymbol(std::string_view prefix, std::size_t index,
                                     unsigned char byte) {
    return fail(std::string(prefix) + std::to_string(byte) + ", offset " + std::to_string(index) +
                ".");
}

}  // namespace

Result<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    // Symbols run up to the first "="; anything after it must be "=" too.
    std::size_t symbols = text.find('=');
    if (symbols == std::string_view::npos)
        symbols = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        bool inPadding = i >= symbols;
        if (inPadding ? byte != '=' : kDecode[byte] == kInvalid) {
            // A symbol after padding means the padding itself was misplaced.
            std::size_t at = inPadding ? i - 1 : i;
            return invalidSymbol("Invalid symbol ", at, static_cast<unsigned char>(text[at]));
        }
    }
    std::size_t tail = symbols % 4;
    // One symbol left over holds 6 bits, too few for a byte.
    if (tail == 1)
        return fail("Invalid input length: " + std::to_string(symbols));
    std::size_t padding = text.size() - symbols;
    // A tail of 2 needs two "=", a tail of 3 needs one, and a tail of 0 needs none.
    if (padding != (4 - tail) % 4)
        return fail("Invalid padding");

    if (tail != 0) {
        // The last symbol carries 4 (tail 2) or 2 (tail 3) bits that encode
        // nothing; a canonical encoding leaves them zero.
        std::size_t last = symbols - 1;
        // "Zg==" passes, as "g" is 32 and its low four bits are zero; "Zh==" fails, as "h" is 33.
        std::uint8_t unusedMask = tail == 2 ? 0x0F : 0x03;
        if (kDecode[static_cast<unsigned char>(text[last])] & unusedMask) {
            return invalidSymbol("Invalid last symbol ", last,
                                 static_cast<unsigned char>(text[last]));
        }
    }

    std::vector<std::uint8_t> out;
    out.reserve(symbols / 4 * 3 + (tail ? tail - 1 : 0));
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // Old bits are never cleared; the cast below keeps only the low eight. For "Zg==", 25 and
        // 32 give 1632, and 1632 >> 4 is 102, the letter "f".
        accumulator = (accumulator << 6) | kDecode[static_cast<unsigned char>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
        }
    }
    return out;
}

}  // namespace velmora
