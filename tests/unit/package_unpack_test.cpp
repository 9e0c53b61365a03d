/*
 * Builds small tar packages in memory and checks what unpackPackage refuses, what it writes and
 * how it reports a failed write. Caps and link rules are judged over the whole package before
 * anything is written, so after such a refusal the target directory must still be empty. A failed
 * write can only show up later, and a file size limit on the process provokes it. The last test
 * feeds hand-made numbers to fitsFileSystem, which compares a package's summary with the free
 * space and inodes.
 */
#include "update/package_unpack.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "tar_builder.hpp"
#include "temp_dir.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::TarBuilder;

// Small enough to cross by a single unit. The next two tests sit on either side: contents of 6 + 5
// = 11 bytes are refused, 6 + 4 = 10 pass.
constexpr UnpackLimits kSmall{.maxTotalBytes = 10, .maxEntries = 4, .maxPathBytes = 24};

TEST(UnpackCaps, APackageOverACapIsRefusedNamingTheCapAndWritesNothing) {
    struct Case {
        const char* name;
        TarBuilder package;
        std::string cap;
    };
    // Every row is one over a cap. Directories count as entries, so "t/", three files and "t/d/"
    // make 5 against 4. Path length includes the top directory: "t/" plus 23 letters is 25 bytes
    // against 24. A link's target falls under the same cap as a path.
    std::vector<Case> cases = {
        {"total size", TarBuilder().dir("t/").file("t/a", "123456").file("t/b", "12345"),
         "refusing the package: it unpacks to more than 10 bytes, the cap on total size"},
        {"entries",
         TarBuilder().dir("t/").file("t/a", "").file("t/b", "").file("t/c", "").dir("t/d/"),
         "refusing the package: it holds more than 4 entries, the cap on entries"},
        {"path", TarBuilder().dir("t/").file("t/" + std::string(23, 'p'), "x"),
         "refusing the package: it holds a path longer than 24 bytes, the cap on one path"},
        {"link target", TarBuilder().dir("t/").symlink("t/l", std::string(25, 'q')),
         "refusing the package: it holds a path longer than 24 bytes, the cap on one path"},
    };
    for (auto& c : cases) {
        // A new directory for every case, so the emptiness check below speaks for this package
        // alone.
        velmora::testing::TempDir dir;
        auto result = unpackPackage(c.package.build(), dir.path(), kSmall);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().message, c.cap) << c.name;
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;  // refused before any write
    }
}

// The caps are inclusive: 10 bytes of content, 4 entries and a path of 2 + 22 = 24 bytes all pass
// together.
TEST(UnpackCaps, APackageAtEveryCapUnpacksAndIsCounted) {
    velmora::testing::TempDir dir;
    auto package = TarBuilder()
                       .dir("t/")
                       .file("t/" + std::string(22, 'p'), "123456")
                       .file("t/b", "1234")
                       .symlink("t/l", "b")
                       .build();
    auto result = unpackPackage(package, dir.path(), kSmall);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->entries, 4u);
    EXPECT_EQ(result->totalBytes, 10u);
    // "t/b" lands directly in the target, because the package's top directory is dropped on
    // unpacking. Error messages leave it out as well.
    EXPECT_EQ(fs::file_size(dir.path() / "b"), 4u);
}

// Links are judged by where they lead once the whole tree exists, through
// the tree's own links, whatever order the package lists them in.
TEST(UnpackLinks, ALinkThatLeadsOutThroughAnotherLinkRefusesThePackageBeforeAnyWrite) {
    struct Case {
        const char* name;
        TarBuilder package;
        std::string error;  // empty: unpacks
    };
    const std::string out = "refusing to unpack \"lib/x.so\": symbolic link to outside the package";
    // In the first row, "lib/up" leads to the package root, so the ".." after it already leaves
    // the package. Cancelling ".." against names in the text would give "elsewhere" inside the
    // root and miss that. In the third, "a/up" leads to "lib", "top" to the root, and "top/.."
    // outside. A link whose target does not exist is accepted as long as its path stays inside.
    std::vector<Case> cases = {
        {"up, then out through it",
         TarBuilder()
             .dir("t/lib/")
             .symlink("t/lib/up", "..")
             .symlink("t/lib/x.so", "up/../../elsewhere"),
         out},
        {"listed the other way round",
         TarBuilder()
             .dir("t/lib/")
             .symlink("t/lib/x.so", "up/../../elsewhere")
             .symlink("t/lib/up", ".."),
         out},
        {"through two links",
         TarBuilder()
             .dir("t/lib/a/")
             .symlink("t/lib/a/up", "..")
             .symlink("t/lib/top", "a/up/..")
             .symlink("t/lib/x.so", "top/../elsewhere"),
         out},
        {"a loop", TarBuilder().dir("t/lib/").symlink("t/lib/x.so", "y").symlink("t/lib/y", "x.so"),
         "refusing to unpack \"lib/x.so\": a chain of more than 40 symbolic links"},
        {"hard link to a link",
         TarBuilder().dir("t/a/b/").symlink("t/a/b/l", "../x").hardlink("t/h", "t/a/b/l"),
         "refusing to unpack \"h\": hard link to something that is not a file of the package"},
        {"a file through a link",
         TarBuilder().dir("t/lib/").symlink("t/lib/up", "..").file("t/lib/up/x", "y"),
         "refusing to unpack \"lib/up/x\": placed through a symbolic link"},
        {"links that stay inside",
         TarBuilder()
             .dir("t/lib/")
             .file("t/bin/app", "a")
             .symlink("t/lib/up", "..")
             .symlink("t/lib/app", "up/bin/app")
             .symlink("t/lib/dangling", "up/nothing/../bin")
             .symlink("t/lib/self", "."),
         ""},
    };
    for (auto& c : cases) {
        velmora::testing::TempDir dir;
        auto result = unpackPackage(c.package.build(), dir.path(), compiledUnpackLimits());
        // Just the last row has no error, so the checks below may name files from that package.
        if (c.error.empty()) {
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
            // The link is stored with its target text as packed, not rewritten to the resolved
            // path.
            EXPECT_EQ(fs::read_symlink(dir.path() / "lib" / "app"), "up/bin/app");
            // is_regular_file follows links, so this passes only if "lib/app" leads through
            // "lib/up" to the real "bin/app".
            EXPECT_TRUE(fs::is_regular_file(dir.path() / "lib" / "app")) << c.name;
            continue;
        }
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().message, c.error) << c.name;
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;  // refused before any write
    }
}

// A file size limit makes write() fail part-way, as a full disk does; the
// library reports that as a mere warning and pads the file with zeros.
TEST(UnpackWrites, AWriteThatFailsEndsTheUnpackingWithTheSystemsReason) {
    velmora::testing::TempDir dir;
    // Four times the 64 KiB limit set below, so the write fails with part of the file already on
    // disk.
    std::string big(256 * 1024, 'x');
    auto package = TarBuilder().dir("t/").dir("t/bin/").file("t/bin/app", big, 0755).build();
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process. Ignored, it lets write() fail with EFBIG, whose text is
    // the "File too large" expected below.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    // Lowers the soft limit and leaves the hard one alone, since an unprivileged process could not
    // raise that again afterwards.
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Only this call runs under the small limit. Limit and signal handler are restored before the
    // first assertion, because a failing ASSERT returns from the test and would leave them in
    // force for later ones.
    auto result = unpackPackage(package, dir.path(), compiledUnpackLimits());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "could not write \"bin/app\": File too large");
}

TEST(UnpackSpace, APackageIsComparedWithTheFreeSpaceAndFileSlots) {
    // Filled by hand so that the result does not depend on the disk the test runs on. Inside this
    // test the name hides the namespace alias fs.
    struct statvfs fs {};
    fs.f_frsize = fs.f_bsize = 4096;
    fs.f_bavail = 100;  // 409600 bytes
    fs.f_files = 1000;
    fs.f_favail = 10;
    struct Case {
        // The fields are entries, then total bytes. The space needed is the bytes plus one
        // 4096-byte block per entry: 400000 + 8192 = 408192 fits in 409600, while 409600 + 8192 =
        // 417792 does not. Eleven empty entries need just 45056 bytes but fail on the 10 free
        // inodes.
        UnpackSummary package;
        std::string error;  // empty: fits
    } cases[] = {
        {{2, 400000}, ""},
        {{2, 409600},
         "not enough free space to unpack the update: it needs 417792 bytes, "
         "409600 are free"},
        {{11, 0},
         "not enough free file slots (inodes) to unpack the update: it needs 11, 10 "
         "are free"},
    };
    for (const auto& c : cases) {
        auto fits = fitsFileSystem(c.package, fs);
        EXPECT_EQ(fits.has_value() ? "" : fits.error().message, c.error);
    }
    fs.f_files = 0;  // no inode table at all (btrfs): only space counts
    // f_favail still says 10, so 11 entries pass here only because f_files of 0 switches the inode
    // check off.
    EXPECT_TRUE(fitsFileSystem({11, 0}, fs).has_value());
}

}  // namespace
}  // namespace velmora::update
