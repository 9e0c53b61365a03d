/*
 * Parses date-time texts and compares the resulting fields, or the exact reason for a refusal. The
 * accepted cases show how fractions, offsets and leap seconds are stored, and the refused ones
 * show the check that stops each text.
 */
#include <gtest/gtest.h>

#include "update/rfc3339.hpp"

namespace velmora::update {
namespace {

TEST(UpdateRfc3339, AcceptsFullDateTimes) {
    struct Case {
        const char* text;
        DateTime expected;
    };
    // The fields run from year to second, then nanoseconds, then the offset in minutes. A fraction
    // of .5 becomes 500000000, and digits after the ninth are dropped, not rounded. The offset
    // -05:30 is -(5 * 60 + 30) = -330. Second 60 is valid at 18:59:60-05:00 because that is
    // 23:59:60 in UTC.
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", {2024, 5, 1, 12, 0, 0, 0, 0}},
        {"2024-05-01T12:00:00.5+02:00", {2024, 5, 1, 12, 0, 0, 500000000, 120}},
        {"2024-05-01t12:00:00z", {2024, 5, 1, 12, 0, 0, 0, 0}},
        {"1999-12-31T23:59:59.123456789123-05:30", {1999, 12, 31, 23, 59, 59, 123456789, -330}},
        {"2024-02-29T00:00:00Z", {2024, 2, 29, 0, 0, 0, 0, 0}},
        {"2016-12-31T23:59:60Z", {2016, 12, 31, 23, 59, 60, 0, 0}},
        {"2016-12-31T18:59:60-05:00", {2016, 12, 31, 18, 59, 60, 0, -300}},
    };
    for (const auto& c : cases) {
        auto parsed = parseRfc3339(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(UpdateRfc3339, RejectsEverythingElseWithAReason) {
    // The reason belongs to the place where reading stops: in 12:00Z the Z stands where the colon
    // before the seconds is due. Day limits follow the month and year, so 29 February fails in
    // 2023 although it passes in 2024.
    const std::pair<const char*, const char*> cases[] = {
        {"2024-05-01", "input is too short: expected 'T' between the date and the time"},
        {"2024-05-01 12:00:00Z", "expected 'T' between the date and the time"},
        {"2024-05-01T12:00:00", "input is too short: expected 'Z' or a numeric offset"},
        {"2024-05-01T12:00Z", "expected ':' after the minute"},
        {"2024-05-01T12:00:00.Z", "expected a digit for the fraction of a second"},
        {"2024-05-01T12:00:00+0200", "expected ':' in the offset"},
        {"2024-05-01T12:00:00+24:00", "offset hour is out of range"},
        {"2024-05-01T12:00:00Zjunk", "unexpected trailing characters"},
        {"24-05-01T12:00:00Z", "expected a digit for the year"},
        {"2024-13-01T12:00:00Z", "month is out of range"},
        {"2023-02-29T12:00:00Z", "day is out of range"},
        {"2024-04-31T12:00:00Z", "day is out of range"},
        {"2024-05-01T24:00:00Z", "hour is out of range"},
        {"2024-05-01T12:60:00Z", "minute is out of range"},
        {"2024-05-01T12:00:60Z", "second is out of range"},  // not the end of a UTC day
        {"", "input is too short: expected the year"},
    };
    for (const auto& [text, reason] : cases) {
        auto parsed = parseRfc3339(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().message, reason) << text;
    }
}

}  // namespace
}  // namespace velmora::update
