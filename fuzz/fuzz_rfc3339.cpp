// RFC 3339: the manifest's "pub_date".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.hpp"
#include "update/rfc3339.hpp"

namespace {

// The instant written back in full, every field at its fixed width.
std::string print(const velmora::update::DateTime& t) {
    char text[64];
    // The sign is printed on its own, so the split needs the magnitude: -90 gives '-', 90 / 60 = 1
    // and 90 % 60 = 30, hence "-01:30".
    int offset = std::abs(t.offsetMinutes);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09u%c%02d:%02d", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, t.nanosecond,
                  t.offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = velmora::update::parseRfc3339(velmora::fuzz::text(data, size));
    if (!parsed)
        return 0;
    const auto& t = *parsed;
    FUZZ_CHECK(t.year >= 0 && t.year <= 9999 && t.month >= 1 && t.month <= 12);
    FUZZ_CHECK(t.day >= 1 && t.day <= 31 && t.hour >= 0 && t.hour <= 23);
    // Second 60 is let through because RFC 3339 allows leap seconds.
    FUZZ_CHECK(t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60);
    FUZZ_CHECK(t.nanosecond < 1000000000 && std::abs(t.offsetMinutes) < 24 * 60);
    // Nine fraction digits hold every nanosecond value below 1000000000, so printing loses nothing
    // and the second parse must give an equal instant.
    auto again = velmora::update::parseRfc3339(print(t));
    FUZZ_CHECK(again && *again == t);
    return 0;
}
