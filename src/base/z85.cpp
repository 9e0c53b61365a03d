/*
 * Reads each 4-byte group as one 32-bit number and writes it as five base-85 digits, which suffice
 * because 85^5 exceeds 2^32. Empty input gives empty text.
 */
#include "base/z85.hpp"

namespace velmora {

Result<std::string> z85Encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0) {
        return fail("z85 input length must be a multiple of 4, got " +
                    std::to_string(bytes.size()));
    }
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) |
                              (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        // Remainders come lowest digit first, so the group is filled from its end: bytes 00 00 00
        // 56 are 86 and give "00011".
        for (int k = 4; k >= 0; --k) {
            group[k] = kZ85Alphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

}  // namespace velmora
