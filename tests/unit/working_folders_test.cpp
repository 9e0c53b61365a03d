/*
 * Checks the update code's rules for cleaning up working folders, for holding the install lock,
 * and for accepting a helper that will run with administrator rights. Each test that touches the
 * disk builds its own tree in a fresh temporary directory, so no state passes between tests.
 * Expected owners are taken from the effective user id, which lets the same checks run as root or
 * as an ordinary user.
 */
#include "update/working_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "temp_dir.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

TEST(WorkingFolderName, OnlyTheInstallersExactNamesMatch) {
    // Both accepted names are a fixed prefix plus exactly six letters or digits.
    for (const char* name : {"shell_current_appAb3dE9", "shell_updated_app000000"}) {
        EXPECT_TRUE(isWorkingFolderName(name)) << name;
    }
    // Each name breaks one rule: five or seven characters instead of six, punctuation in the
    // suffix, text before the prefix, or a capital in "App".
    for (const char* name :
         {"shell_updated_app", "shell_updated_app12345", "shell_updated_app1234567",
          "shell_updated_app12-456", "shell_updated_app12.456", "xshell_updated_app123456",
          "shell_updated_App123456", "shell_other_app123456", "current_app"}) {
        EXPECT_FALSE(isWorkingFolderName(name)) << name;
    }
}

TEST(Leftovers, RemovesOnlyTheCurrentUsersWorkingFoldersInTheGivenPlaces) {
    velmora::testing::TempDir dir;
    fs::path tmp = dir.path() / "tmp", apps = dir.path() / "apps", home = dir.path() / "home";
    for (const auto& p : {tmp, apps, home})
        fs::create_directories(p);
    // The nested file makes the folder non-empty, so removal has to be recursive to pass.
    fs::create_directories(tmp / "shell_updated_appAAAAAA" / "bin");
    std::ofstream(tmp / "shell_updated_appAAAAAA" / "bin" / "app") << "old";
    fs::create_directories(apps / "shell_current_appBBBBBB" / "current_app");
    fs::create_directories(home / "shell_current_appCCCCCC");    // not a place we use
    fs::create_directories(tmp / "shell_updated_appDDDDDDD");    // not our name
    std::ofstream(tmp / "shell_updated_appEEEEEE") << "a file";  // not a folder
    fs::create_directories(dir.path() / "precious");
    // The link's name matches and its target is a directory, so only a check that doesn't follow
    // links leaves it alone.
    fs::create_directory_symlink(dir.path() / "precious", tmp / "shell_updated_appFFFFFF");
    // Giving a folder to another user needs root, so that case is skipped in ordinary runs.
    bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        fs::create_directories(tmp / "shell_updated_appGGGGGG");
        ASSERT_EQ(::chown((tmp / "shell_updated_appGGGGGG").c_str(), 65534, 65534), 0);
    }

    removeLeftovers({tmp, apps}, ::geteuid());

    EXPECT_FALSE(fs::exists(tmp / "shell_updated_appAAAAAA"));
    EXPECT_FALSE(fs::exists(apps / "shell_current_appBBBBBB"));
    EXPECT_TRUE(fs::exists(home / "shell_current_appCCCCCC"));
    EXPECT_TRUE(fs::exists(tmp / "shell_updated_appDDDDDDD"));
    EXPECT_TRUE(fs::exists(tmp / "shell_updated_appEEEEEE"));
    EXPECT_TRUE(fs::is_symlink(tmp / "shell_updated_appFFFFFF"));
    EXPECT_TRUE(fs::exists(dir.path() / "precious"));
    if (asRoot) {
        EXPECT_TRUE(fs::exists(tmp / "shell_updated_appGGGGGG"));  // another user's
    }
}

TEST(UpdateLockTest, IsHeldByOneInstallationAtATime) {
    velmora::testing::TempDir dir;
    // Nothing here creates "run", so taking the lock must also work when the parent directory is
    // missing.
    fs::path file = dir.path() / "run" / "update.lock";
    {
        auto first = UpdateLock::take(file);
        ASSERT_TRUE(first.has_value()) << first.error().message;
        // The first lock is still in scope, so even the same process is refused a second one.
        auto second = UpdateLock::take(file);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().message,
                  "another update is being installed (lock \"" + file.string() + "\")");
    }
    EXPECT_TRUE(UpdateLock::take(file).has_value());  // released with its holder
}

TEST(PrivilegedHelper, MustBeAFileNobodyElseCouldHaveWritten) {
    velmora::testing::TempDir dir;
    uid_t me = ::geteuid();
    fs::path safe = dir.path() / "safe";
    fs::create_directories(safe);
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(safe, fs::perms(0755));
    std::ofstream(safe / "velmora-swap") << "#!/bin/sh\n";
    fs::permissions(safe / "velmora-swap", fs::perms(0755));
    ASSERT_TRUE(checkPrivilegedHelper(safe / "velmora-swap", me).has_value())
        << checkPrivilegedHelper(safe / "velmora-swap", me).error().message;

    std::string prefix =
        "refusing to run \"" + (safe / "velmora-swap").string() + "\" with administrator rights: ";
    // Folds both outcomes into one string, so a wrongly accepted helper shows up as "accepted" in
    // the failure output.
    auto refusal = [&](const fs::path& helper, uid_t owner) {
        auto checked = checkPrivilegedHelper(helper, owner);
        return checked ? std::string("accepted") : checked.error().message;
    };
    // Expecting owner me + 1 produces a mismatch without chown, so this needs no root.
    EXPECT_EQ(refusal(safe / "velmora-swap", me + 1),
              prefix + "owned by user " + std::to_string(me));
    // 0775 adds only group write to 0755, which is already enough for refusal.
    fs::permissions(safe / "velmora-swap", fs::perms(0775));
    EXPECT_EQ(refusal(safe / "velmora-swap", me), prefix + "writable by others");
    // Restored first, so the directory's mode is the only possible cause of the next refusal.
    fs::permissions(safe / "velmora-swap", fs::perms(0755));
    fs::permissions(safe, fs::perms(0777));
    EXPECT_EQ(refusal(safe / "velmora-swap", me),
              prefix + "\"" + safe.string() + "\" is writable by others");
    fs::permissions(safe, fs::perms(01777));  // sticky: others keep to their own entries
    EXPECT_EQ(refusal(safe / "velmora-swap", me), "accepted");
    fs::permissions(safe, fs::perms(0755));
    // The target itself passes, so the refusal comes from the path being a link.
    fs::create_symlink(safe / "velmora-swap", safe / "link");
    EXPECT_EQ(refusal(safe / "link", me), "refusing to run \"" + (safe / "link").string() +
                                              "\" with administrator rights: not a regular file");
}

}  // namespace
}  // namespace velmora::update
