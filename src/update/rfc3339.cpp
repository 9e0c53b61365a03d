/*
 * Converts RFC 3339 text to a DateTime, a DateTime to a clock instant, and an instant back to UTC
 * text. Parsing runs in two passes: a Reader first consumes the characters in grammar order, then
 * the collected fields are checked against their ranges. The Reader holds the first failure, so
 * the parser can run straight through and look at the result once at the end.
 */
#include "update/rfc3339.hpp"

#include <cstdio>
#include <optional>

namespace velmora::update {
namespace {

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table. February 2024 gives 29, February 1900 gives
// 28.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads left to right and keeps the first reason it fails for; once it has
// failed, every further read is a no-op, so the parse reads as the grammar.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Takes exactly `width` digits, no sign or space. On failure the value returned means nothing;
    // callers rely on failed() instead.
    int digits(std::size_t width, std::string_view what) {
        int value = 0;
        for (std::size_t i = 0; i < width && !failed(); ++i) {
            if (!isDigit(peek())) {
                fail(atEnd() ? "input is too short: expected the " : "expected a digit for the ",
                     what);
                return 0;
            }
            value = value * 10 + (text_[pos_++] - '0');
        }
        return value;
    }

    // Consumes one of `accepted` and returns it.
    char literal(std::string_view accepted, std::string_view what) {
        if (failed())
            return '\0';
        if (atEnd() || accepted.find(peek()) == std::string_view::npos) {
            fail(atEnd() ? "input is too short: expected " : "expected ", what);
            return '\0';
        }
        return text_[pos_++];
    }

    // For optional parts: a mismatch consumes nothing and records no failure, unlike literal().
    bool accept(std::string_view accepted) {
        if (failed() || atEnd() || accepted.find(peek()) == std::string_view::npos)
            return false;
        ++pos_;
        return true;
    }

    void inRange(int value, int low, int high, std::string_view what) {
        if (!failed() && (value < low || value > high))
            fail(what, " is out of range");
    }

    void fail(std::string_view first, std::string_view second) {
        if (!failed())
            reason_ = std::string(first) + std::string(second);
    }

    bool atEnd() const { return pos_ == text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool failed() const { return reason_.has_value(); }
    // Valid only after failed() is true, as it dereferences the optional.
    const std::string& reason() const { return *reason_; }

  private:
    // A view, so the parsed text must outlive the Reader.
    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<std::string> reason_;
};

}  // namespace

Result<DateTime> parseRfc3339(std::string_view text) {
    Reader in(text);
    DateTime t;
    t.year = in.digits(4, "year");
    in.literal("-", "'-' after the year");
    t.month = in.digits(2, "month");
    in.literal("-", "'-' after the month");
    t.day = in.digits(2, "day");
    in.literal("Tt", "'T' between the date and the time");
    t.hour = in.digits(2, "hour");
    in.literal(":", "':' after the hour");
    t.minute = in.digits(2, "minute");
    in.literal(":", "':' after the minute");
    t.second = in.digits(2, "second");
    if (in.accept(".")) {
        int count = 0;
        for (; isDigit(in.peek()); ++count) {
            int digit = in.digits(1, "fraction of a second");
            // Digits past the ninth are consumed but dropped, which also keeps the value within 32
            // bits.
            if (count < 9)
                t.nanosecond = t.nanosecond * 10 + static_cast<std::uint32_t>(digit);
        }
        if (count == 0)
            in.fail("expected a digit for the ", "fraction of a second");
        // Scales short fractions to nanoseconds: ".5" reads as 5 with count 1, and eight
        // multiplications make it 500000000.
        for (; count < 9; ++count)
            t.nanosecond *= 10;
    }
    if (!in.accept("Zz")) {
        int sign = in.literal("+-", "'Z' or a numeric offset") == '-' ? -1 : 1;
        int hours = in.digits(2, "offset hour");
        in.literal(":", "':' in the offset");
        int minutes = in.digits(2, "offset minute");
        in.inRange(hours, 0, 23, "offset hour");
        in.inRange(minutes, 0, 59, "offset minute");
        // The sign covers hours and minutes alike: "-05:30" gives -330.
        t.offsetMinutes = sign * (hours * 60 + minutes);
    }
    if (!in.failed() && !in.atEnd())
        in.fail("unexpected trailing characters", "");

    // The month is checked before the day because daysInMonth() would index outside its table for
    // month 0 or 13.
    in.inRange(t.month, 1, 12, "month");
    if (!in.failed())
        in.inRange(t.day, 1, daysInMonth(t.year, t.month), "day");
    in.inRange(t.hour, 0, 23, "hour");
    in.inRange(t.minute, 0, 59, "minute");
    in.inRange(t.second, 0, 60, "second");
    // The offset can push the minutes below 0 or past a day, so they are wrapped into 0 to 1439.
    // For 08:59:60+09:00, 539 - 540 is -1, which wraps to 1439, or 23:59, and is accepted.
    if (!in.failed() && t.second == 60) {
        // A leap second only ever ends a UTC day, so the time must read 23:59 in UTC.
        int utcMinutes = ((t.hour * 60 + t.minute - t.offsetMinutes) % 1440 + 1440) % 1440;
        if (utcMinutes != 23 * 60 + 59)
            in.fail("second", " is out of range");
    }
    if (in.failed())
        return fail(in.reason());
    return t;
}

// Expects fields that parseRfc3339 has checked. A second of 60 simply carries into the next
// minute.
std::chrono::system_clock::time_point toTimePoint(const DateTime& t) {
    using namespace std::chrono;
    sys_days day = year_month_day(year(t.year), month(static_cast<unsigned>(t.month)),
                                  std::chrono::day(static_cast<unsigned>(t.day)));
    auto local = day + hours(t.hour) + minutes(t.minute) + seconds(t.second);
    // Local time runs ahead of UTC by the offset, so it is subtracted: 12:00+02:00 is 10:00 UTC.
    auto utc = local - minutes(t.offsetMinutes);
    return time_point_cast<system_clock::duration>(utc) +
           duration_cast<system_clock::duration>(nanoseconds(t.nanosecond));
}

std::string utcText(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970: half a second before the epoch prints as
    // 1969-12-31T23:59:59Z, where truncation would give 1970.
    auto secs = floor<seconds>(when);
    auto day = floor<days>(secs);
    year_month_day date(day);
    hh_mm_ss time(secs - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace velmora::update
