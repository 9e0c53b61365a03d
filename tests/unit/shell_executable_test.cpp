/*
 * Checks the verdict on the velmora-desktop file in a package folder: that it exists, is a regular
 * file, is executable and is an ELF program for the wanted architecture. The table test writes
 * made-up headers into a fresh folder and asks twice, by path and through an open folder
 * descriptor, expecting the same answer. Two further tests put a link and a folder in the
 * program's place.
 */
#include "update/shell_executable.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "base/unique_fd.hpp"
#include "temp_dir.hpp"

namespace velmora::update {
namespace {

// The first 20 bytes of an ELF file: identification, type and machine.
std::string elfHeader(int elfClass, int data, int type, int machine) {
    std::string h(20, '\0');
    // The literal is split because the E of ELF is a hex digit and would otherwise be read as part
    // of the \x7f escape.
    h.replace(0, 4,
              "\x7f"
              "ELF");
    h[4] = static_cast<char>(elfClass);
    h[5] = static_cast<char>(data);
    h[6] = 1;
    // Writes a 16-bit field in the byte order that data names. With data 1, machine 183 becomes B7
    // 00; with data 2, machine 22 becomes 00 16.
    auto half = [&](std::size_t at, int value) {
        h[at + (data == 1 ? 0 : 1)] = static_cast<char>(value & 0xFF);
        h[at + (data == 1 ? 1 : 0)] = static_cast<char>(value >> 8);
    };
    half(16, type);
    half(18, machine);
    // The 44 zeros bring the result to 64 bytes, the size of a 64-bit ELF header.
    return h + std::string(44, '\0');
}

struct Case {
    const char* name;
    std::string content;  // empty: no file at all
    mode_t mode;
    const char* arch;
    const char* expected;  // the description, or the start of the error
    bool ok;
};

TEST(ShellExecutable, ChecksPresenceModeAndArchitectureWithoutRunningIt) {
    // Types 2 and 3, fixed and position-independent, both count as programs, while type 1 is an
    // object file. The short case holds the four magic bytes and nothing more, so it has no type
    // or machine to read.
    const Case cases[] = {
        {"position-independent x86_64", elfHeader(2, 1, 3, 62), 0755, "x86_64",
         "ELF 64-bit x86_64 program", true},
        {"static aarch64", elfHeader(2, 1, 2, 183), 0700, "aarch64", "ELF 64-bit aarch64 program",
         true},
        {"big-endian s390x", elfHeader(2, 2, 3, 22), 0755, "s390x", "ELF 64-bit s390x program",
         true},
        {"missing", "", 0, "x86_64", "the package has no velmora-desktop in its top folder", false},
        {"not executable", elfHeader(2, 1, 3, 62), 0644, "x86_64",
         "velmora-desktop is not executable (mode 0644)", false},
        {"script", "#!/bin/sh\nexit 0\n", 0755, "x86_64", "velmora-desktop is not an ELF program",
         false},
        {"short",
         "\x7f"
         "ELF",
         0755, "x86_64", "velmora-desktop is not an ELF program", false},
        {"object file", elfHeader(2, 1, 1, 62), 0755, "x86_64",
         "velmora-desktop is an ELF file but not a program (type 1)", false},
        {"other machine", elfHeader(2, 1, 3, 183), 0755, "x86_64",
         "velmora-desktop is built for aarch64, not for x86_64", false},
        {"32-bit build", elfHeader(1, 1, 2, 3), 0755, "x86_64",
         "velmora-desktop is built for i686, not for x86_64", false},
        {"unknown architecture", elfHeader(2, 1, 3, 62), 0755, "vax",
         "velmora-desktop is built for x86_64; the architecture vax is unknown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        if (!c.content.empty()) {
            std::ofstream(dir.file("velmora-desktop"), std::ios::binary) << c.content;
            // The mode is set after the write because a newly created file gets its mode from the
            // umask, not from the case.
            ASSERT_EQ(::chmod(dir.file("velmora-desktop").c_str(), c.mode), 0);
        }
        // By path (the user's staged tree) and through a held folder (root's).
        UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (const auto& checked : {checkShellExecutable(dir.path(), c.arch),
                                    checkShellExecutableAt(folder.get(), c.arch)}) {
            // Has to stop the test on a mismatch, since the lines below read the value or the
            // error according to c.ok.
            ASSERT_EQ(checked.has_value(), c.ok);
            if (c.ok)
                EXPECT_EQ(*checked, c.expected);
            else
                EXPECT_TRUE(checked.error().message.starts_with(c.expected))
                    << checked.error().message;
        }
    }
}

// Root judges the file the folder holds, not what a link names.
TEST(ShellExecutable, ThroughAHeldFolderALinkIsNotTheProgram) {
    testing::TempDir dir;
    std::ofstream(dir.file("real"), std::ios::binary) << elfHeader(2, 1, 3, 62);
    ASSERT_EQ(::chmod(dir.file("real").c_str(), 0755), 0);
    // The link leads to a valid, executable program beside it, so being a link is the only ground
    // for refusal.
    std::filesystem::create_symlink("real", dir.path() / "velmora-desktop");
    UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto checked = checkShellExecutableAt(folder.get(), "x86_64");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, "velmora-desktop is not a regular file");
}

TEST(ShellExecutable, RefusesAFolderInPlaceOfTheProgram) {
    testing::TempDir dir;
    // Folders normally carry execute bits, so a look at the mode alone would let this one through.
    std::filesystem::create_directory(dir.path() / "velmora-desktop");
    auto checked = checkShellExecutable(dir.path(), "x86_64");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, "velmora-desktop is not a regular file");
}

}  // namespace
}  // namespace velmora::update
