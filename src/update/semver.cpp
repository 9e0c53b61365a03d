/*
 * Turns version text into a Version, writes it back and orders two versions. Parsing peels the
 * text from its end: build metadata after the first "+", then the pre-release after the first "-"
 * of what is left, then the three numbers; the first part that breaks the grammar ends the parse
 * with its error. Comparison goes the other way, from the major number down to the build metadata,
 * and stops at the first difference. Both share the splitting of dotted lists, and no state is
 * kept between calls.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <vector>

namespace velmora::update {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isIdentifierChar(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), isDigit);
}

// Returns one part more than there are dots, so empty text gives one empty part and "1." gives "1"
// and "". The callers rely on those empty parts to reject stray dots. The parts are views into
// `text`, which must outlive them.
std::vector<std::string_view> splitDots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        // After a trailing dot `start` equals the text's size, which find and substr both accept;
        // the next round adds the empty last part and returns.
        start = dot + 1;
    }
}

Result<std::uint64_t> parseNumber(std::string_view part, std::string_view name) {
    if (part.empty())
        return fail("empty string, expected a semver version");
    if (!allDigits(part))
        return fail("unexpected character in " + std::string(name) + " version number");
    // A lone "0" is a valid number; "01" is not.
    if (part.size() > 1 && part[0] == '0') {
        return fail("invalid leading zero in " + std::string(name) + " version number");
    }
    std::uint64_t value = 0;
    for (char c : part) {
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. With value
        // 1844674407370955161, digit 5 passes and gives exactly UINT64_MAX, while digit 6 lowers
        // the bound to 1844674407370955160 and fails.
        if (value > (UINT64_MAX - digit) / 10) {
            return fail("value of " + std::string(name) + " version number exceeds u64::MAX");
        }
        value = value * 10 + digit;
    }
    return value;
}

// `numericLeadingZero` says whether "01" is allowed: yes for build metadata, no for a pre-release.
// "0" and "0a" pass either way, as the rule concerns longer identifiers made of digits alone.
Status checkIdentifiers(std::string_view text, std::string_view name, bool numericLeadingZero) {
    for (std::string_view id : splitDots(text)) {
        if (id.empty())
            return fail("empty identifier segment in " + std::string(name));
        if (!std::all_of(id.begin(), id.end(), isIdentifierChar)) {
            return fail("unexpected character in " + std::string(name));
        }
        if (!numericLeadingZero && id.size() > 1 && id[0] == '0' && allDigits(id)) {
            return fail("invalid leading zero in " + std::string(name) + " identifier");
        }
    }
    return {};
}

// Numeric identifiers rank below alphanumeric ones and compare by value; a
// longer list wins when one is a prefix of the other. Equal values written
// differently ("01" and "1", build metadata only) fall back to the text so
// the order stays consistent with equality.
std::strong_ordering compareIdentifiers(std::string_view a, std::string_view b) {
    // An empty list ranks below a filled one and equals another empty one. Without this, splitDots
    // would turn the empty text into one empty identifier. For compareVersions it decides build
    // metadata: 1.0.0 ranks below 1.0.0+1.
    if (a.empty() || b.empty())
        return !a.empty() <=> !b.empty();
    auto left = splitDots(a);
    auto right = splitDots(b);
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        std::string_view x = left[i], y = right[i];
        bool xNumeric = allDigits(x), yNumeric = allDigits(y);
        if (xNumeric != yNumeric)
            return xNumeric ? std::strong_ordering::less : std::strong_ordering::greater;
        if (xNumeric) {
            auto trim = [](std::string_view s) {
                std::size_t nonZero = s.find_first_not_of('0');
                return nonZero == std::string_view::npos ? std::string_view{} : s.substr(nonZero);
            };
            // Compares by value without converting, so identifiers too long for 64 bits cannot
            // overflow. Once leading zeros are gone, the longer digit string is the larger number
            // ("9" is below "10"), and equal lengths compare as text. Zero trims to an empty
            // string, the shortest of all.
            std::string_view tx = trim(x), ty = trim(y);
            if (auto c = tx.size() <=> ty.size(); c != 0)
                return c;
            if (auto c = tx.compare(ty) <=> 0; c != 0)
                return c;
        }
        // Reached by alphanumeric pairs, which rank by character code ("RC" before "alpha"), and
        // by numeric pairs of equal value, where "01" comes before "1".
        if (auto c = x.compare(y) <=> 0; c != 0)
            return c;
    }
    return left.size() <=> right.size();
}

}  // namespace

Result<Version> parseVersion(std::string_view text) {
    if (text.empty())
        return fail("empty string, expected a semver version");
    Version version;
    std::string_view rest = text;
    // The "+" must be cut off before looking for "-", since build metadata may contain hyphens: in
    // "1.0.0+a-b" the hyphen starts no pre-release. A second "+" stays in the build text and fails
    // the character check there.
    std::size_t plus = rest.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (auto ok = checkIdentifiers(version.build, "build metadata", true); !ok) {
            return std::unexpected(ok.error());
        }
    }
    // The first hyphen separates; later ones belong to the pre-release, so "1.0.0-rc-1" gives
    // "rc-1". A bare "1.0.0-" leaves an empty identifier, which checkIdentifiers refuses.
    std::size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
        version.preRelease = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        if (auto ok = checkIdentifiers(version.preRelease, "pre-release", false); !ok) {
            return std::unexpected(ok.error());
        }
    }
    auto core = splitDots(rest);
    if (core.size() != 3) {
        return fail("unexpected end of input while parsing version: expected major.minor.patch");
    }
    const char* names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto number = parseNumber(core[i], names[i]);
        if (!number)
            return std::unexpected(number.error());
        *fields[i] = *number;
    }
    return version;
}

// Text made of "v" alone gives an empty view, which parseVersion rejects. The result points into
// `text`.
std::string_view stripVersionPrefix(std::string_view text) {
    std::size_t first = text.find_first_not_of('v');
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string toString(const Version& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.preRelease.empty())
        text += "-" + version.preRelease;
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

std::strong_ordering compareVersions(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A pre-release ranks below the release it leads up to.
    if (a.preRelease.empty() != b.preRelease.empty()) {
        return a.preRelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Here the two pre-releases are both empty, and so equal, or both filled.
    if (auto c = compareIdentifiers(a.preRelease, b.preRelease); c != 0)
        return c;
    return compareIdentifiers(a.build, b.build);
}

}  // namespace velmora::update
