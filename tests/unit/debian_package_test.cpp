/*
 * Builds ar archives in memory and checks that readDebianPackage splits a well-formed one into its
 * control and data bytes and refuses the others with an exact message. The refusals share one
 * table whose rows hold just the tail of the message; the loop puts the common opening in front of
 * it.
 */
#include "update/debian_package.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ar_builder.hpp"

namespace velmora::update {
namespace {

using testing::ar;

std::string text(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(DebianPackage, ItsTwoArchivesAreFoundWhateverTheNameSpelling) {
    // GNU ar ends a member name with a slash, other writers do not; both spellings must lead to
    // the same members.
    for (const char* slash : {"", "/"}) {
        auto deb = ar({{std::string("debian-binary") + slash, "2.0\n"},
                       {std::string("control.tar.gz") + slash, "ctl"},
                       {std::string("data.tar.gz") + slash, "data!"}});
        auto parts = readDebianPackage(deb);
        ASSERT_TRUE(parts.has_value()) << parts.error().message;
        EXPECT_EQ(text(parts->control), "ctl");
        EXPECT_EQ(text(parts->data), "data!");
    }
}

TEST(DebianPackage, AnythingButTheThreeMembersDpkgReadsIsRefused) {
    const std::string good = "2.0\n";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string why;
    };
    std::vector<std::uint8_t> truncated =
        ar({{"debian-binary", good}, {"control.tar.gz", "ctl"}, {"data.tar.gz", "data"}});
    // The header of data.tar.gz still announces four bytes, but one is left.
    truncated.resize(truncated.size() - 3);
    std::vector<std::uint8_t> badSize = ar({{"debian-binary", good}});
    // The archive opens with 8 bytes of magic, and the size field starts 48 bytes into the member
    // header after it, so this overwrites the first digit of the size of debian-binary.
    badSize[8 + 48] = 'x';
    // Some rows break off early on purpose: "format 3" has no further members, yet the format must
    // be the complaint, so it is judged before the missing members are.
    std::vector<Case> cases = {
        {"a tar package", {0x1f, 0x8b, 8, 0}, "no ar archive"},
        {"empty", {}, "no ar archive"},
        {"format 3", ar({{"debian-binary", "3.0\n"}}), "format 3.0"},
        {"xz data", ar({{"debian-binary", good}, {"control.tar.gz", "c"}, {"data.tar.xz", "d"}}),
         "it holds \"data.tar.xz\" where \"data.tar.gz\" belongs"},
        {"zstd control", ar({{"debian-binary", good}, {"control.tar.zst", "c"}}),
         "it holds \"control.tar.zst\" where \"control.tar.gz\" belongs"},
        {"an extra member",
         ar({{"debian-binary", good},
             {"control.tar.gz", "c"},
             {"data.tar.gz", "d"},
             {"_gpgorigin", "s"}}),
         "it holds more than its three members"},
        {"cut short", truncated, "data.tar.gz runs past the end of the file"},
        {"no data", ar({{"debian-binary", good}, {"control.tar.gz", "c"}}),
         "it ends before its member data.tar.gz"},
        {"size not a number", badSize, "the size of debian-binary is not a number"},
    };
    for (const auto& c : cases) {
        auto parts = readDebianPackage(c.bytes);
        ASSERT_FALSE(parts.has_value()) << c.name;
        EXPECT_EQ(parts.error().message,
                  "refusing the package: not a Debian package of this shell: " + c.why)
            << c.name;
    }
}

}  // namespace
}  // namespace velmora::update
