/*
 * Checks how the program is started again, mostly as plain argument lists built from a launch
 * record of executable path and arguments, plus the property list text for a Mac bundle. Only the
 * last test goes on to a real start, inside a death test because the failing call ends its
 * process.
 */
#include "update/relaunch.hpp"

#include <gtest/gtest.h>

namespace velmora::update {
namespace {

using Args = std::vector<std::string>;

TEST(Relaunch, StartsTheRecordedExecutableWithTheSameArguments) {
    LaunchRecord launch{"/home/ana/.local/opt/velmora-ft/velmora-desktop", {"--x", "a b"}};
    EXPECT_EQ(linuxRelaunchCommand(launch),
              (Args{"/home/ana/.local/opt/velmora-ft/velmora-desktop", "--x", "a b"}));
}

TEST(Relaunch, OpensAMacBundleAsANewInstanceInTheBackground) {
    LaunchRecord inBundle{"/Applications/Velmora FT.app/Contents/MacOS/velmora-desktop", {"-psn"}};
    EXPECT_EQ(
        macBundleOpenCommand(inBundle).value(),
        (Args{"/usr/bin/open", "-n", "-g", "/Applications/Velmora FT.app", "--args", "-psn"}));
    // A folder named MacOS is not enough: neither path lies in a .app bundle, so there is nothing
    // to open and the result is empty.
    EXPECT_FALSE(macBundleOpenCommand({"/opt/velmora/MacOS/velmora-desktop", {}}).has_value());
    EXPECT_FALSE(macBundleOpenCommand({"/opt/velmora/velmora-desktop", {}}).has_value());
}

TEST(Relaunch, FallsBackToTheBundlesNamedExecutable) {
    LaunchRecord launch{"/Applications/V.app/Contents/MacOS/old-name", {"a"}};
    const std::string plist =
        "<dict>\n  <key>CFBundleName</key><string>V</string>\n  <key>CFBundleExecutable</key>\n"
        "  <string>velmora-desktop</string>\n</dict>";
    EXPECT_EQ(macFallbackCommand(launch, plist),
              (Args{"/Applications/V.app/Contents/MacOS/velmora-desktop", "a"}));
    EXPECT_EQ(macFallbackCommand(launch, std::nullopt),
              (Args{"/Applications/V.app/Contents/MacOS/old-name", "a"}));
    // No name comes out when the key is absent, when the value right after the key is not a string
    // (the later x must not be picked up), or when the name holds path separators and would lead
    // out of the bundle's program folder.
    for (const char* bad : {"<key>CFBundleName</key><string>x</string>",
                            "<key>CFBundleExecutable</key><integer>1</integer><string>x</string>",
                            "<key>CFBundleExecutable</key><string>../../evil</string>"}) {
        EXPECT_FALSE(bundleExecutableName(bad).has_value()) << bad;
    }
}

TEST(RelaunchDeathTest, ARelaunchThatFailsIsReportedAndExitsNonZero) {
    // This style runs the test binary anew for the child instead of carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(relaunch({"/nonexistent/velmora-ft/velmora-desktop", {"--x"}}),
                ::testing::ExitedWithCode(1),
                "^atualização: the new version could not be started: failed to run "
                "/nonexistent/velmora-ft/velmora-desktop: No such file or directory \\(os error "
                "2\\)\n$");
}

}  // namespace
}  // namespace velmora::update
