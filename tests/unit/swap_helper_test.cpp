// The helper the privileged step runs as root: it must hand the staged tree
// to the installed folder's owner and refuse trees an update may not install.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
constexpr uid_t kStager = 65534;  // the user who ran the update

std::string runHelper(const fs::path& staged, const fs::path& installed) {
    std::string command = std::string("'") + VELMORA_SWAP_PROGRAM + "' '" + staged.string() +
                          "' '" + installed.string() + "' 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[256];
    while (out && std::fgets(buffer, sizeof buffer, out))
        text += buffer;
    if (out)
        ::pclose(out);
    return text;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct stat lstatOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st;
}

class SwapHelper : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "handing a tree from one user to another needs root";
        fs::permissions(dir_.path(), fs::perms(0755));
        installed_ = dir_.path() / "opt" / "velmora-ft";
        fs::create_directories(installed_);
        std::ofstream(installed_ / "old.txt") << "0.2.0";
        staged_ = dir_.path() / "shell_updated_appA1b2C3";
        fs::create_directories(staged_ / "bin");
        std::ofstream(staged_ / "bin" / "app") << "0.3.0";
        std::ofstream(staged_ / "data") << "d";
        fs::create_symlink("app", staged_ / "bin" / "current");
        fs::create_hard_link(staged_ / "bin" / "app", staged_ / "bin" / "app2");
        fs::permissions(staged_ / "bin", fs::perms(0777));
        fs::permissions(staged_ / "bin" / "app", fs::perms(04775));
        fs::permissions(staged_ / "data", fs::perms(0666));
    }
    // As the unprivileged user left it.
    void handToStager() {
        for (const auto& e : fs::recursive_directory_iterator(staged_))
            ASSERT_EQ(::lchown(e.path().c_str(), kStager, kStager), 0);
        ASSERT_EQ(::chown(staged_.c_str(), kStager, kStager), 0);
    }
    velmora::testing::TempDir dir_;
    fs::path installed_, staged_;
};

TEST_F(SwapHelper, InstallsTheStagedTreeAsTheInstalledFoldersOwnerAndNothingElse) {
    handToStager();
    // The user keeps a file open for writing across the privileged step.
    int kept = ::open((staged_ / "bin" / "app").c_str(), O_WRONLY);
    ASSERT_GE(kept, 0);

    EXPECT_EQ(runHelper(staged_, installed_), "swapped\n");

    ASSERT_EQ(::pwrite(kept, "evil!", 5, 0), 5);
    ::close(kept);
    EXPECT_EQ(slurp(installed_ / "bin" / "app"), "0.3.0");
    EXPECT_EQ(slurp(staged_ / "old.txt"), "0.2.0");  // the old version, for the caller to remove
    struct Expected {
        const char* path;
        mode_t mode;
    } expected[] = {{"", 0755}, {"bin", 0755}, {"bin/app", 0755}, {"data", 0644}};
    for (const auto& e : expected) {
        struct stat st = lstatOf(installed_ / e.path);
        EXPECT_EQ(st.st_uid, 0u) << e.path;
        EXPECT_EQ(st.st_gid, 0u) << e.path;
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
    }
    EXPECT_EQ(lstatOf(installed_ / "bin" / "current").st_uid, 0u);
    EXPECT_EQ(lstatOf(installed_ / "bin" / "app").st_ino,
              lstatOf(installed_ / "bin" / "app2").st_ino);
}

TEST_F(SwapHelper, RefusesATreeAnUpdateMayNotInstallAndLeavesTheInstallAlone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
    } cases[] = {
        {"link leading out",
         [](const fs::path& s) { fs::create_symlink("../../..", s / "bin" / "up"); }},
        {"absolute link",
         [](const fs::path& s) { fs::create_symlink("/etc/shadow", s / "shadow"); }},
        {"another user's file",
         [](const fs::path& s) {
             std::ofstream(s / "foreign") << "x";
             ASSERT_EQ(::chown((s / "foreign").c_str(), 4321, 4321), 0);
         }},
        {"fifo", [](const fs::path& s) { ASSERT_EQ(::mkfifo((s / "pipe").c_str(), 0644), 0); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_.path() / "opt");
        fs::remove_all(staged_);
        SetUp();
        handToStager();
        c.spoil(staged_);
        EXPECT_EQ(runHelper(staged_, installed_), "refused\n") << c.name;
        EXPECT_EQ(slurp(installed_ / "old.txt"), "0.2.0") << c.name;
        EXPECT_FALSE(fs::exists(installed_ / "bin")) << c.name;
    }
}

}  // namespace
