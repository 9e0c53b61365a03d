/*
 * Checks, repairs and percent-decodes byte strings. The check and the repair walk the text with
 * the same length function, so text that passes the check leaves the repair unchanged. At an
 * ill-formed byte the repair asks a second function how far to skip. Percent-decoding pays no heed
 * to UTF-8, so its result may need the repair.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace velmora {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when ill-formed
// (RFC 3629: no overlongs, no surrogates, nothing above U+10FFFF).
std::size_t sequenceLength(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = at(i);
    if (b0 < 0x80)
        return 1;
    auto cont = [&](std::size_t k, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
        // The bound is tested first, so a sequence cut off by the end of the text is ill-formed
        // and nothing past the end is read.
        return k < s.size() && at(k) >= lo && at(k) <= hi;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return cont(i + 1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // Only the second byte's range depends on the lead: E0 80 80 would be an overlong form,
        // and ED A0 80 the surrogate U+D800.
        std::uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
        std::uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        // After F0 a second byte below 90 would be overlong; after F4 one above 8F would exceed
        // U+10FFFF.
        std::uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
        std::uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

// How many bytes a lossy decoder swallows for one U+FFFD: the longest prefix
// of a well-formed sequence ("maximal subpart"), at least one byte.
std::size_t maximalSubpart(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = at(i);
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t k = 1;
    // `k` counts the accepted bytes, lead included. E2 82 41 stops at 41 with k = 2, so two bytes
    // become one U+FFFD and 41 is read next. ED A0 80 stops with k = 1, and its three bytes end up
    // as three U+FFFD.
    for (; k <= need && i + k < s.size(); ++k) {
        std::uint8_t b = at(i + k);
        bool ok = (k == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok)
            break;
    }
    return k;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = sequenceLength(bytes, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string toUtf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = sequenceLength(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += maximalSubpart(bytes, i);
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%4" at the end is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a slash. The result is not decoded again: "%2541"
                // becomes "%41".
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace velmora
