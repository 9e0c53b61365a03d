#include <gtest/gtest.h>

#include "update/semver.hpp"
#include "update/update_check.hpp"

namespace velmora::update {
namespace {

TEST(UpdateSemver, ParsesStrictSemanticVersions) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"0.2.0", true},
        {"1.2.3-rc.1+build.5", true},
        {"1.0.0-alpha-1.x", true},
        {"1.0.0+001", true},  // build identifiers may have leading zeros
        {"18446744073709551615.0.0", true},
        {"18446744073709551616.0.0", false},
        {"1.2", false},
        {"1.2.3.4", false},
        {"01.2.3", false},
        {"1.2.3-01", false},  // numeric pre-release identifiers may not
        {"1.2.3-", false},
        {"1.2.3-a..b", false},
        {"1.2.3+", false},
        {"1.2.3+a+b", false},
        {"v1.2.3", false},  // the prefix is the caller's to strip
        {" 1.2.3", false},
        {"1.2.3 ", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto parsed = parseVersion(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        if (parsed) {
            EXPECT_EQ(toString(*parsed), c.text);
        }
        if (!parsed) {
            EXPECT_FALSE(parsed.error().message.empty());
        }
    }
}

TEST(UpdateSemver, StripsEveryLeadingV) {
    EXPECT_EQ(stripVersionPrefix("v1.2.3"), "1.2.3");
    EXPECT_EQ(stripVersionPrefix("vv1.2.3"), "1.2.3");
    EXPECT_EQ(stripVersionPrefix("1.2.3"), "1.2.3");
    EXPECT_EQ(stripVersionPrefix("V1.2.3"), "V1.2.3");
}

TEST(UpdateSemver, OrdersByPrecedenceThenBuildMetadata) {
    // Each version ranks strictly below the next.
    const char* ascending[] = {
        "0.9.99",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.0.0+1",      "1.0.0+2",       "1.0.0+10",
        "1.0.0+10.1", "1.0.0+a",      "1.0.1-0",       "1.0.1",
        "1.2.0",      "1.10.0",       "2.0.0",         "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i < std::size(ascending); ++i) {
        for (std::size_t j = 0; j < std::size(ascending); ++j) {
            auto a = parseVersion(ascending[i]).value();
            auto b = parseVersion(ascending[j]).value();
            EXPECT_EQ(compareVersions(a, b), i <=> j) << ascending[i] << " vs " << ascending[j];
        }
    }
}

TEST(UpdateSemver, DifferentlyWrittenBuildNumbersAreOrderedNotEqual) {
    auto a = parseVersion("1.0.0+01").value();
    auto b = parseVersion("1.0.0+1").value();
    EXPECT_NE(a, b);
    EXPECT_TRUE(compareVersions(a, b) != 0);
    EXPECT_EQ(compareVersions(a, b), 0 <=> compareVersions(b, a));
}

ReleaseManifest release(const char* version) {
    ReleaseManifest manifest;
    manifest.version = parseVersion(version).value();
    return manifest;
}

TEST(UpdateSemver, VersionRuleForTheRunningRelease) {
    const Version running = parseVersion("0.2.0").value();
    struct Case {
        const char* release;
        bool newerOnly;        // the default rule
        bool allowDowngrades;  // any different version
    };
    const Case cases[] = {
        {"0.2.0", false, false},     {"0.2.1", true, true},  {"0.3.0-beta.1", true, true},
        {"0.2.0-rc.1", false, true}, {"0.1.9", false, true}, {"0.2.0+build.7", true, true},
    };
    for (const auto& c : cases) {
        UpdateSettings settings;
        EXPECT_EQ(isUpdate(settings, running, release(c.release)), c.newerOnly) << c.release;
        settings.allowDowngrades = true;
        EXPECT_EQ(isUpdate(settings, running, release(c.release)), c.allowDowngrades) << c.release;
    }
}

TEST(UpdateSemver, ACustomRuleDecidesAlone) {
    UpdateSettings settings;
    settings.allowDowngrades = true;
    std::string seenCurrent;
    settings.versionComparator = [&](const Version& current, const ReleaseManifest& r) {
        seenCurrent = toString(current);
        return r.version.major == 0 && r.version.minor == 1;
    };
    const Version running = parseVersion("0.2.0").value();
    EXPECT_TRUE(isUpdate(settings, running, release("0.1.0")));
    EXPECT_FALSE(isUpdate(settings, running, release("0.3.0")));
    EXPECT_EQ(seenCurrent, "0.2.0");
}

}  // namespace
}  // namespace velmora::update
