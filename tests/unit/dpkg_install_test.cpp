/*
 * Covers the two decisions about Debian packages: whether checkDebianPackage takes a given package
 * for this machine and version, and whether bundleTypeOf sees the running program as installed by
 * dpkg. The first works on packages built in memory, the second on a real marker file whose mode
 * and owner are changed step by step.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ar_builder.hpp"
#include "tar_builder.hpp"
#include "temp_dir.hpp"
#include "update/debian_control.hpp"
#include "update/update_context.hpp"

namespace velmora::update {
namespace {

using testing::ar;

// Wraps a control file in the two layers a package has, a tar archive inside an ar archive. The
// data member is no real archive, so a package that is taken shows that this check does not unpack
// it.
std::vector<std::uint8_t> debWithControl(const std::string& control) {
    auto archive = velmora::testing::TarBuilder().dir("./").file("./control", control).build();
    return ar({{"debian-binary", "2.0\n"},
               {"control.tar.gz", std::string(archive.begin(), archive.end())},
               {"data.tar.gz", "d"}});
}

TEST(DpkgInstall, OnlyThisShellsPackageForThisMachineAtTheSignedVersionIsTaken) {
    // The last line starts with a space and so continues the Description field; the parser must
    // not mistake it for a malformed field.
    const std::string tail = "Maintainer: M <m@example.com>\nDescription: x\n long text\n";
    struct Case {
        const char* name;
        std::string control;
        std::string why;  // empty: taken
    };
    // Debian says amd64 where the shell says x86_64, so the first row also proves that mapping.
    // The name "velmora-ftx" shows that the package name is compared whole and not by its
    // beginning.
    std::vector<Case> cases = {
        {"ours", "Package: velmora-ft\nVersion: 0.3.0\nArchitecture: amd64\n" + tail, ""},
        {"another architecture", "Package: velmora-ft\nVersion: 0.3.0\nArchitecture: arm64\n",
         "it is a Debian package for arm64, but this shell runs on x86_64"},
        {"another version", "Package: velmora-ft\nVersion: 0.2.0\nArchitecture: amd64\n",
         "it is the Debian package of version 0.2.0, signed for version 0.3.0"},
        {"another package", "Package: velmora-ftx\nVersion: 0.3.0\nArchitecture: amd64\n",
         "it is the Debian package \"velmora-ftx\", not velmora-ft"},
        {"not fields", "Package velmora-ft\n",
         "its control archive holds a control file that is "
         "not a list of fields"},
    };
    for (const auto& c : cases) {
        auto checked = checkDebianPackage(debWithControl(c.control), "0.3.0", "x86_64");
        if (c.why.empty()) {
            // The streamed part is evaluated just when the expectation fails, so the error of a
            // taken package is not read.
            EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error().message;
        } else {
            ASSERT_FALSE(checked.has_value()) << c.name;
            EXPECT_EQ(checked.error().message, "refusing the package: " + c.why) << c.name;
        }
    }
    auto noControl =
        ar({{"debian-binary", "2.0\n"}, {"control.tar.gz", "not gzip"}, {"data.tar.gz", "d"}});
    EXPECT_EQ(checkDebianPackage(noControl, "0.3.0", "x86_64").error().message,
              "refusing the package: its control archive cannot be read");
}

// Only root can make the marker dpkg installs: one a user made, or one
// anybody else could change, leaves the shell a tar install.
TEST(DpkgInstall, AShellIsADpkgInstallOnlyWithRootsMarkerBesideIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's marker can be made only by root";
    velmora::testing::TempDir dir;
    const auto program = dir.path() / "velmora-desktop";
    const auto marker = dir.path() / kDpkgMarker;
    EXPECT_EQ(bundleTypeOf(program), "app");
    std::ofstream(marker) << "deb\n";
    ASSERT_EQ(::chmod(marker.c_str(), 0644), 0);
    EXPECT_EQ(bundleTypeOf(program), "deb");
    // Root still owns the marker, but its group may write to it, which is enough to disqualify it.
    ASSERT_EQ(::chmod(marker.c_str(), 0664), 0);
    EXPECT_EQ(bundleTypeOf(program), "app");
    // The mode is put back first, so that the owner is the one thing wrong in the next check.
    ASSERT_EQ(::chmod(marker.c_str(), 0644), 0);
    ASSERT_EQ(::chown(marker.c_str(), 1000, 1000), 0);
    EXPECT_EQ(bundleTypeOf(program), "app");
    // Now the marker itself is right again and the folder is not: whoever owns the folder could
    // replace the file in it.
    ASSERT_EQ(::chown(marker.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), 1000, 1000), 0);  // a user's folder
    EXPECT_EQ(bundleTypeOf(program), "app");
}

}  // namespace
}  // namespace velmora::update
