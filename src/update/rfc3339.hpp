#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::update {

// An RFC 3339 date-time as written: the local fields and the offset from UTC.
struct DateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;  // the fraction, cut after nine digits
    int offsetMinutes = 0;         // "Z" is 0

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Strict: full date, "T" (or "t"), full time with optional fraction, then "Z"
// (or "z") or a numeric offset ±HH:MM. A failure names what is wrong.
Result<DateTime> parseRfc3339(std::string_view text);

// The instant it names (a leap second counts as the next second's start).
std::chrono::system_clock::time_point toTimePoint(const DateTime& t);

// The instant in UTC, "2025-03-01T12:00:00Z", to the second.
std::string utcText(std::chrono::system_clock::time_point when);

}  // namespace velmora::update
