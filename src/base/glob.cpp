/*
 * Matches a whole text against a wildcard pattern in one forward scan, with one index into each.
 * Each step consumes a character of the text or, on a mismatch, goes back to the latest star and
 * lets it absorb one more. Bracket sets are evaluated by a helper that also reports a missing
 * close, which makes the bracket an ordinary character.
 */
#include "base/glob.hpp"

#include <optional>

namespace velmora {
namespace {

// Matches the set starting at pattern[p] ("[") against c. Returns the index
// after the closing "]", or nothing when the set is unterminated.
std::optional<std::size_t> matchSet(std::string_view pattern, std::size_t p, char c, bool& hit) {
    std::size_t i = p + 1;
    bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negate)
        ++i;
    bool any = false;
    // A "]" in first place is a member, not the end, so "[]a]" matches "]" or "a".
    bool first = true;
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        char lo = pattern[i];
        // A "-" right before the closing "]" is no range: "[a-]" matches "a" or "-".
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            char hi = pattern[i + 2];
            if (lo <= c && c <= hi)
                any = true;
            i += 3;
        } else {
            if (lo == c)
                any = true;
            ++i;
        }
    }
    if (i >= pattern.size())
        return std::nullopt;
    hit = any != negate;
    return i + 1;
}

bool leadingDot(std::string_view text, std::size_t t, const GlobOptions& options) {
    return options.requireLiteralLeadingDot && text[t] == '.' && (t == 0 || text[t - 1] == '/');
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view text, GlobOptions options) {
    // Iterative matching with one backtrack point for the last "*": linear
    // in practice, and no recursion however long the page's URL is.
    std::size_t p = 0, t = 0;
    std::optional<std::size_t> starP, starT;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char pc = pattern[p];
            if (pc == '*') {
                while (p < pattern.size() && pattern[p] == '*')
                    ++p;
                // The star starts out matching nothing. A later star overwrites this point, so
                // earlier ones are never retried.
                starP = p;
                starT = t;
                continue;
            }
            if (pc == '?' && !leadingDot(text, t, options)) {
                ++p;
                ++t;
                continue;
            }
            if (pc == '[' && !leadingDot(text, t, options)) {
                bool hit = false;
                if (auto next = matchSet(pattern, p, text[t], hit)) {
                    if (hit) {
                        p = *next;
                        ++t;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else if (pc == '\\' && p + 1 < pattern.size()) {
                if (pattern[p + 1] == text[t]) {
                    p += 2;
                    ++t;
                    continue;
                }
            } else if (pc != '?' && pc != '[' && pc == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        // With "*.js" against "a.b.js", the first "." matches but "b" is not "j", so the star
        // grows from "a" to "a.b" and the rest then fits.
        if (!starP || leadingDot(text, *starT, options))
            return false;
        p = *starP;
        t = ++*starT;
    }
    // The text is used up, so only stars, which can match nothing, may remain.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace velmora
