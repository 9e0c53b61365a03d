// A staged rollout from the release JSON to the answer "offered or not", and
// the install's draw on disk.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_dir.hpp"
#include "update/manifest.hpp"
#include "update/rollout.hpp"
#include "update/update_check.hpp"
#include "update/update_context.hpp"

namespace velmora::update {
namespace {

using namespace std::chrono;

// The parse result is dereferenced without a check, so the text must be a valid date-time. Its
// offset is taken into account, which lets cases name one instant in different zones.
system_clock::time_point at(const char* text) {
    return toTimePoint(*parseRfc3339(text));
}

Result<ReleaseManifest> read(const std::string& body) {
    auto document =
        parseManifestDocument({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    if (!document)
        return std::unexpected(document.error());
    return readManifest(*document);
}

// Whether a shell 0.2.0 on linux-x86_64 whose draw is `draw` is offered the
// release at `now`.
bool offered(const std::string& manifestText, const char* now, double draw) {
    auto manifest = read(manifestText);
    EXPECT_TRUE(manifest.has_value()) << manifest.error().message;
    UpdateSettings settings;
    settings.endpoints = {"https://updates.example/latest.json"};
    // The endpoint merely gives prepareCheck something to work on. The manifest is handed over
    // directly below, so no request is sent.
    auto context = prepareCheck(
        settings, {"0.2.0", "linux", "x86_64", kBundleType, "/opt/velmora-ft/velmora-desktop"});
    auto offer = offerFor(settings, *context, std::move(*manifest));
    // Version and platform fit in these manifests, so an offer is expected even before the rollout
    // starts. The rollout travels inside the offer and is judged separately in the next line.
    EXPECT_TRUE(offer && *offer);
    // An offer without a rollout reaches everybody, and the clock and the draw then play no part.
    return !(*offer)->rollout || reachesInstall(*(*offer)->rollout, at(now), draw);
}

// Must stay above the manifests that use it: strings at namespace scope in one source file are
// initialized in the order they are written.
const std::string kEntry = R"("url": "https://dl.example/p.tar.gz", "signature": "c2ln")";
// Ten hours from noon: at 14:00 a fifth of the installs see it.
const std::string kStaged = R"({"version": "0.3.0", "rollout": {"start": "2025-03-01T12:00:00Z",
    "hours": 10, "note": "ignored"}, "platforms": {"linux-x86_64-app": {)" +
                            kEntry + "}}}";
const std::string kNoKey =
    R"({"version": "0.3.0", "platforms": {"linux-x86_64-app": {)" + kEntry + "}}}";
// The platform's own rollout (not started yet) wins over the manifest's (done).
const std::string kEntryWins =
    R"({"version": "0.3.0", "rollout": {"start": "2020-01-01T00:00:00Z", "hours": 1},
    "platforms": {"linux-x86_64-app": {"rollout": {"start": "2025-03-02T00:00:00+01:00",
    "hours": 24}, )" +
    kEntry + "}}}";

// The share is the time elapsed divided by the length, and the draw must lie strictly below it. At
// 14:00, 2 of 10 hours give 0.2, so 0.19 is in and 0.21 is out; at the start even a draw of 0.0 is
// not below 0. The platform's own rollout starts at 23:00 UTC on 1 March, so by 11:00 the next day
// 12 of 24 hours give 0.5 and 0.49 is in.
TEST(Rollout, WhoIsOfferedTheRelease) {
    struct Case {
        const char* name;
        // A reference is enough because the manifests are constants that outlive this table.
        const std::string& manifest;
        const char* now;
        double draw;
        bool offered;
    } cases[] = {
        {"before the start: nobody", kStaged, "2025-03-01T11:59:59Z", 0.0, false},
        {"at the start: still nobody", kStaged, "2025-03-01T12:00:00Z", 0.0, false},
        {"during: a draw below the share", kStaged, "2025-03-01T14:00:00Z", 0.19, true},
        {"during: a draw above the share", kStaged, "2025-03-01T14:00:00Z", 0.21, false},
        {"during, in another offset", kStaged, "2025-03-01T16:00:00+02:00", 0.19, true},
        {"after the end: everybody", kStaged, "2025-03-01T22:00:00Z", 0.999999, true},
        {"no key: everybody at once", kNoKey, "1999-01-01T00:00:00Z", 0.999999, true},
        {"the platform's rollout wins", kEntryWins, "2025-03-01T22:00:00Z", 0.0, false},
        {"the platform's rollout, under way", kEntryWins, "2025-03-02T11:00:00Z", 0.49, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(offered(c.manifest, c.now, c.draw), c.offered) << c.name;
}

TEST(Rollout, ShareAndEnd) {
    Rollout r{*parseRfc3339("2025-03-01T12:00:00Z"), 10};
    EXPECT_DOUBLE_EQ(rolloutShare(r, at("2025-03-01T17:00:00Z")), 0.5);
    // Long after the end the quotient would be far above 1, so the share has to be capped.
    EXPECT_DOUBLE_EQ(rolloutShare(r, at("2026-01-01T00:00:00Z")), 1.0);
    EXPECT_EQ(utcText(rolloutEnd(r)), "2025-03-01T22:00:00Z");
}

TEST(Rollout, AMalformedRolloutIsRefusedWithItsReason) {
    auto errorOf = [](const std::string& rollout) {
        // The rollout text goes in unquoted, so a case can supply a number, an object or null. The
        // entry sits at the top level, which makes this a dynamic manifest.
        auto m = read(R"({"version": "0.3.0", "rollout": )" + rollout + ", " + kEntry + "}");
        return m ? "accepted" : m.error().message;
    };
    EXPECT_EQ(errorOf("12"),
              "invalid type for `rollout`: number, expected an object with "
              "`start` and `hours`");
    EXPECT_EQ(errorOf(R"({"hours": 1})"), "missing field `rollout.start`");
    // The first 43 characters end at "input is"; the rest of the date parser's wording is left out
    // of the comparison.
    EXPECT_EQ(errorOf(R"({"start": "2025-03-01", "hours": 1})").substr(0, 43),
              "invalid value for `rollout.start`: input is");
    EXPECT_EQ(errorOf(R"({"start": "2025-03-01T00:00:00Z"})"), "missing field `rollout.hours`");
    EXPECT_EQ(errorOf(R"({"start": "2025-03-01T00:00:00Z", "hours": "6"})"),
              "invalid type for `rollout.hours`: string, expected a number of hours");
    // Zero hours would make the share a division by zero. The upper bound of 8784 is 366 * 24, the
    // hours of a leap year.
    EXPECT_EQ(errorOf(R"({"start": "2025-03-01T00:00:00Z", "hours": 0})"),
              "invalid value for `rollout.hours`: 0, expected more than 0 and at most 8784");
    EXPECT_EQ(errorOf("null"), "accepted");  // null is absent, as for other optional fields
    // A start far out is a typing error or a "hold": refused, never read as
    // long ago (which would offer the release to everybody at once).
    for (const char* start :
         {"9999-01-01T00:00:00Z", "3025-03-01T12:00:00Z", "2201-01-01T00:00:00Z",
          "1999-12-31T23:59:59Z", "1600-01-01T00:00:00Z", "0000-01-01T00:00:00Z"}) {
        EXPECT_EQ(errorOf(R"({"start": ")" + std::string(start) + R"(", "hours": 1})"),
                  "invalid value for `rollout.start`: " + std::string(start) +
                      ", expected a date in the years 2000 to 2200")
            << start;
    }
    // The limit applies to the year as written: 2200-12-31T23:59:59-12:00 is already
    // 2201-01-01T11:59:59 in UTC and is still accepted. The largest permitted length is used as
    // well.
    for (const char* start : {"2000-01-01T00:00:00Z", "2200-12-31T23:59:59-12:00"})
        EXPECT_EQ(errorOf(R"({"start": ")" + std::string(start) + R"(", "hours": 8784})"),
                  "accepted")
            << start;
}

// Whatever the clock says, the share is a share: no difference overflows.
TEST(Rollout, TheShareHoldsForEveryClockValueAndEveryAcceptedStart) {
    Rollout first{*parseRfc3339("2000-01-01T00:00:00Z"), 8784};
    Rollout last{*parseRfc3339("2200-12-31T23:59:59-12:00"), 8784};
    // The two ends of the clock's range lie so far from the start dates that plain subtraction in
    // clock ticks could overflow; the middle value is the clock's epoch.
    for (auto now : {system_clock::time_point::min(), system_clock::time_point{},
                     system_clock::time_point::max()}) {
        for (const auto& r : {first, last}) {
            double share = rolloutShare(r, now);
            EXPECT_TRUE(share >= 0.0 && share <= 1.0) << share;
        }
    }
    // Exact comparison is right here, since outside the rollout the share is the constant 0 or 1
    // and not a computed fraction.
    EXPECT_EQ(rolloutShare(last, system_clock::time_point::min()), 0.0);
    EXPECT_EQ(rolloutShare(first, system_clock::time_point::max()), 1.0);
    // The start is 2201-01-01T11:59:59 in UTC, and 8784 hours are 366 days. As 2201 has 365 days,
    // the end falls on 2 January 2202.
    EXPECT_EQ(utcText(rolloutEnd(last)), "2202-01-02T11:59:59Z");
}

constexpr std::string_view kApp = "com.velmora.testingapp";

TEST(Rollout, TheDrawIsKeptAndADamagedOneIsDrawnAgain) {
    testing::TempDir dir;
    // The data folder has not been created by the test, so the first draw must also create the
    // folder it is stored in.
    const auto file = dir.path() / "data" / "rollout-draw";
    auto first = installDraw(file, kApp);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_GE(*first, 0.0);
    EXPECT_LT(*first, 1.0);
    EXPECT_EQ(installDraw(file, kApp).value(), *first);  // stable across runs

    // A draw lies in the range from 0 up to but not including 1, so 1.5, -0.1 and 1 must not be
    // used as they stand. Neither may nan, which fails both comparisons below.
    for (const char* damaged :
         {"", "1.5\n", "0.25", "-0.1\n", "nan\n", "0.2.5\n", "1\n",
          "0.30000000000000000000000000000000000000000000000000000000000000001\n"}) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // installDraw reads it.
        std::ofstream(file, std::ios::trunc) << damaged;
        auto again = installDraw(file, kApp);
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(*again >= 0.0 && *again < 1.0) << damaged;
        EXPECT_EQ(installDraw(file, kApp).value(), *again) << damaged;  // written back
    }
    std::ofstream(file, std::ios::trunc) << "0.25\n";
    // A well-formed stored value is used as it is, which proves that the file is read and not just
    // overwritten.
    EXPECT_EQ(installDraw(file, kApp).value(), 0.25);
}

// An install that cannot keep its draw must not draw anew at every check:
// it would soon fall in the first share.
TEST(Rollout, ADrawThatCannotBeKeptComesFromTheMachinesIdentifierTheSameEachTime) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "not-a-folder") << "x";
    // The parent of this path is a regular file, so the draw can be neither read nor written
    // there, whatever rights the test runs with.
    const auto unkept = dir.path() / "not-a-folder" / "rollout-draw";
    const auto id = dir.path() / "machine-id";
    std::ofstream(id) << "0123456789abcdef0123456789ABCDEF\n";
    // The first candidate does not exist, which shows that an unreadable identifier file is passed
    // over for the next one.
    const std::filesystem::path ids[] = {dir.path() / "missing", id};

    // The expected value comes from the same text that is in the file, with its line end. The
    // identifier mixes upper and lower case hex digits, and both are accepted.
    auto derived = machineDraw("0123456789abcdef0123456789ABCDEF\n", kApp);
    ASSERT_TRUE(derived.has_value());
    EXPECT_TRUE(*derived >= 0.0 && *derived < 1.0);
    for (int check = 0; check < 5; ++check)
        EXPECT_EQ(installDraw(unkept, kApp, ids).value(), *derived) << check;
    EXPECT_FALSE(std::filesystem::exists(unkept));
    // Another application on the same machine draws otherwise.
    EXPECT_NE(machineDraw("0123456789abcdef0123456789ABCDEF", "com.other.app"), derived);

    // No readable identifier: the install waits for the end of the rollout.
    std::ofstream(id, std::ios::trunc) << "uninitialized\n";
    for (int check = 0; check < 2; ++check) {
        double draw = installDraw(unkept, kApp, ids).value();
        EXPECT_LT(draw, 1.0);
        // One second before the end, the share is 35999 / 36000, about 0.99997. The draw must lie
        // above that and still below 1, so that the install is reached at the end and not left out
        // for good.
        Rollout r{*parseRfc3339("2025-03-01T12:00:00Z"), 10};
        EXPECT_FALSE(reachesInstall(r, at("2025-03-01T21:59:59Z"), draw));
        EXPECT_TRUE(reachesInstall(r, at("2025-03-01T22:00:00Z"), draw));
    }
    // An identifier is 32 hex digits. These are empty, too short, of the right length but ending
    // in g, and one digit too long.
    for (const char* notAnId :
         {"", "0123", "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef0"})
        EXPECT_FALSE(machineDraw(notAnId, kApp).has_value()) << notAnId;
}

}  // namespace
}  // namespace velmora::update
