// SemVer: the manifest's version and the version in a signature's trusted
// comment. The input holds up to three versions, one per line.
#include <compare>
#include <optional>
#include <vector>

#include "fuzz_check.hpp"
#include "update/semver.hpp"

using velmora::update::compareVersions;
using velmora::update::Version;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = velmora::fuzz::text(data, size);
    std::vector<Version> versions;
    for (int i = 0; i < 3 && !input.empty(); ++i) {
        auto end = input.find('\n');
        auto line = velmora::update::stripVersionPrefix(input.substr(0, end));
        input = end == input.npos ? std::string_view() : input.substr(end + 1);
        auto version = velmora::update::parseVersion(line);
        if (!version)
            continue;
        // The grammar is strict, so a version has one text: the printed one.
        auto printed = velmora::update::toString(*version);
        FUZZ_CHECK(printed == line);
        auto again = velmora::update::parseVersion(printed);
        FUZZ_CHECK(again && *again == *version);
        versions.push_back(std::move(*version));
    }

    for (const auto& a : versions) {
        FUZZ_CHECK(compareVersions(a, a) == std::strong_ordering::equal);
        for (const auto& b : versions) {
            auto ab = compareVersions(a, b);
            FUZZ_CHECK((0 <=> ab) == compareVersions(b, a));
            FUZZ_CHECK((ab == 0) == (a == b));
            for (const auto& c : versions) {
                if (ab <= 0 && compareVersions(b, c) <= 0)
                    FUZZ_CHECK(compareVersions(a, c) <= 0);
            }
        }
    }
    return 0;
}
