/*
 * Installs packages built in memory over a small old bundle in a scratch folder and looks at what
 * is on disk afterwards. The fixture starts from the system's install environment, and a test
 * swaps out single steps of it to force one path: an exchange that reports EINVAL leads to two
 * renames, one that reports EACCES or EPERM leads to the privileged helper. Failures are expected
 * to leave the old bundle usable and no working folders behind. The last tests check the text
 * building for names and shell commands alone.
 */
#include "update/installer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/process.hpp"
#include "tar_builder.hpp"
#include "update/privileged_move.hpp"
#include "update/working_folders.hpp"
#include "update_test_support.hpp"
#include "velmora/build_settings.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::TarBuilder;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the privileged command as it is, with the rights the test already has.
class ShellRunner : public shell::PrivilegedRunner {
  public:
    // With false, the runner stands for a user who cancels the request for rights.
    explicit ShellRunner(bool succeed = true) : succeed_(succeed) {}
    Status run(const std::vector<std::string>& argv, int input) override {
        // Noted before the outcome is decided, so a cancelled request is seen as well.
        commands.push_back(argv);
        // The seals have to be read while the caller still holds the descriptor open. The call
        // gives -1 for a descriptor that cannot carry seals.
        inputSeals = ::fcntl(input, F_GET_SEALS);
        if (!succeed_)
            return fail("cancelled");
        auto status = runAndWait(argv, input);
        // A command that could not be started and one that exited with an error count the same.
        if (!status || *status != 0)
            return fail("failed");
        return {};
    }
    std::vector<std::vector<std::string>> commands;
    int inputSeals = -1;

  private:
    bool succeed_;
};

// Gives each test its own tree: the installed bundle in apps, and separate tmp and home folders.
// The environment refers to runner_, so a test can ask it afterwards what was run.
class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        root_ = fs::temp_directory_path() /
                ("installer-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "apps" / "velmora-ft");
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "home");
        bundle_ = root_ / "apps" / "velmora-ft";
        std::ofstream(bundle_ / "old.txt") << "0.2.0";
        // The real steps are kept; the paths are then moved into the scratch tree so that the
        // install works there.
        env_ = systemInstallEnvironment(runner_, VELMORA_SWAP_PROGRAM);
        env_.tempDir = root_ / "tmp";
        env_.homeDir = root_ / "home";
        // The run folder is not created here, so taking the lock has to make it.
        env_.lockFile = root_ / "run" / "update.lock";
        // The helper from the build passes the ownership check when the user running the tests
        // owns it.
        env_.helperOwner = ::geteuid();
    }
    void TearDown() override {
        // A mount point cannot be removed, so the unmount has to come before the tree is deleted.
        if (mounted_)
            ::umount2(mounted_->c_str(), MNT_DETACH);
        fs::remove_all(root_);
    }

    // Nothing but the bundle (and what a test put there) is left.
    void expectNoWorkingFolders() {
        // Both places are searched because staging can happen in either one. Working folders are
        // recognized by the beginning of their name.
        for (const fs::path& dir : {root_ / "tmp", root_ / "apps"}) {
            for (const auto& e : fs::directory_iterator(dir)) {
                EXPECT_FALSE(e.path().filename().string().starts_with("shell_")) << e.path();
            }
        }
    }
    // The good package brings a bin folder and the old bundle has none, so its absence shows that
    // nothing of the new tree was mixed in.
    void expectOldBundle() {
        EXPECT_EQ(slurp(bundle_ / "old.txt"), "0.2.0");
        EXPECT_FALSE(fs::exists(bundle_ / "bin"));
    }

    // Holds the entry kinds an install has to handle, eight entries in all. A symbolic link's
    // target counts from the link's own folder, so "../VERSION" stays inside the top folder, while
    // a hard link names its target from the root of the archive. The FIFO is there to be left out.
    std::vector<std::uint8_t> goodPackage() {
        return TarBuilder()
            .dir("Velmora FT 0.3.0/")
            .dir("Velmora FT 0.3.0/bin/")
            .file("Velmora FT 0.3.0/bin/velmora-desktop", "#!/bin/sh\necho 0.3.0\n", 0755)
            .file("Velmora FT 0.3.0/VERSION", "0.3.0")
            .symlink("Velmora FT 0.3.0/bin/current", "velmora-desktop")
            .symlink("Velmora FT 0.3.0/bin/version", "../VERSION")
            .hardlink("Velmora FT 0.3.0/bin/velmora", "Velmora FT 0.3.0/bin/velmora-desktop")
            .fifo("Velmora FT 0.3.0/pipe")
            .build();
    }

    fs::path root_, bundle_;
    ShellRunner runner_;
    InstallEnvironment env_;
    // Set once a mount has succeeded; TearDown unmounts what is named here.
    std::optional<fs::path> mounted_;
};

TEST_F(Installer, InstallsUnderTheBundlesPathWhateverTheTopFolderIsCalled) {
    // Two seconds of slack, since file times can be coarser than the clock read here.
    auto before = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    ASSERT_TRUE(installPackage(goodPackage(), bundle_, env_).has_value());

    // The old file must be gone: the bundle is replaced as a whole, not unpacked over.
    EXPECT_FALSE(fs::exists(bundle_ / "old.txt"));
    EXPECT_EQ(slurp(bundle_ / "VERSION"), "0.3.0");
    EXPECT_EQ(fs::read_symlink(bundle_ / "bin" / "current"), "velmora-desktop");
    EXPECT_EQ(slurp(bundle_ / "bin" / "version"), "0.3.0");
    // Compares file identity and not content, so a copy in place of the hard link would fail.
    EXPECT_TRUE(fs::equivalent(bundle_ / "bin" / "velmora", bundle_ / "bin" / "velmora-desktop"));
    EXPECT_TRUE((fs::status(bundle_ / "bin" / "velmora-desktop").permissions() &
                 fs::perms::owner_exec) != fs::perms::none);
    EXPECT_FALSE(fs::exists(bundle_ / "pipe"));  // no FIFOs, no devices
    EXPECT_EQ(fs::status(bundle_).permissions() & fs::perms::all, fs::perms(0755));
    // The package's own times are older; the install refreshes the bundle's.
    EXPECT_GE(fs::last_write_time(bundle_), before);
    expectNoWorkingFolders();
}

TEST_F(Installer, ANewVersionThatFailsItsCheckIsNeverSwappedIn) {
    fs::path judged;
    env_.checkStaged = [&](const fs::path& staged) -> Status {
        judged = staged;
        EXPECT_EQ(slurp(staged / "VERSION"), "0.3.0");  // the whole tree, on disk
        return fail("refusing the package: it cannot start here");
    };
    auto result = installPackage(goodPackage(), bundle_, env_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "refusing the package: it cannot start here");
    // The folder handed to the check sits directly in the temporary folder, so it is the new
    // bundle's own root, with the archive's top folder already stripped off.
    EXPECT_EQ(judged.parent_path(), root_ / "tmp");
    expectOldBundle();
    expectNoWorkingFolders();

    // The same check comes before a privileged move is asked for.
    env_.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
    // Emptied so that the expectation below proves a second call of the check and not the path
    // left from the first.
    judged.clear();
    result = installPackage(goodPackage(), bundle_, env_);
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(judged.empty());
    EXPECT_TRUE(runner_.commands.empty());
    expectOldBundle();
}

struct Hostile {
    const char* name;
    TarBuilder package;
};

TEST_F(Installer, RefusesEntriesThatLeaveTheStagingFolderAndChangesNothing) {
    fs::path outside = root_ / "outside";
    // The climbing paths look harmless at the start: "top/../../outside" enters top, steps back
    // out of it, and then leaves the folder the package is unpacked in. The last case is refused
    // although its link points to "." and stays inside, because an entry may not be written
    // through a link at all.
    std::vector<Hostile> cases = {
        {"absolute", TarBuilder().dir("top/").file(outside.string(), "x")},
        {"dot-dot", TarBuilder().dir("top/").file("top/../../outside", "x")},
        {"symlink out", TarBuilder().dir("top/").symlink("top/link", outside.string())},
        {"relative symlink out",
         TarBuilder().dir("top/a/").symlink("top/a/link", "../../../outside")},
        {"hard link out", TarBuilder().dir("top/").hardlink("top/h", "/etc/passwd")},
        {"hard link climbing", TarBuilder().dir("top/").hardlink("top/h", "top/../../outside")},
        {"through a symlink",
         TarBuilder().dir("top/").symlink("top/up", ".").file("top/up/x", "y")},
    };
    for (auto& c : cases) {
        auto result = installPackage(c.package.build(), bundle_, env_);
        EXPECT_FALSE(result.has_value()) << c.name;
        // The status of the name itself is asked for, because a dangling link would count as
        // missing if it were followed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << c.name;
        expectOldBundle();
        expectNoWorkingFolders();
    }
}

TEST_F(Installer, AnInterruptedRunsLeftoversGoAndARefusedPackageChangesNothing) {
    // Named like the folders an install makes, one in each place where they can lie. They must go
    // even though the package that follows is refused.
    fs::create_directories(root_ / "tmp" / "shell_updated_appA1b2C3" / "bin");
    fs::create_directories(root_ / "apps" / "shell_current_appA1b2C3" / "current_app");
    // The package has eight entries, well over this cap.
    env_.limits.maxEntries = 3;
    auto result = installPackage(goodPackage(), bundle_, env_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "refusing the package: it holds more than 3 entries, the cap on entries");
    expectOldBundle();
    expectNoWorkingFolders();
}

TEST_F(Installer, WaitsForNoOtherInstallationAndChangesNothingWhileOneRuns) {
    // Must stay in scope until the install has returned, as it stands for the other run. The lock
    // also holds against a second taker in the same process.
    auto held = UpdateLock::take(env_.lockFile);
    ASSERT_TRUE(held.has_value());
    fs::create_directories(root_ / "tmp" / "shell_updated_appA1b2C3");  // that run's own
    auto result = installPackage(goodPackage(), bundle_, env_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "another update is being installed (lock \"" + env_.lockFile.string() + "\")");
    // Leftovers may be cleared just by the holder of the lock; without it, this folder could
    // belong to the run in progress.
    EXPECT_TRUE(fs::exists(root_ / "tmp" / "shell_updated_appA1b2C3"));
    expectOldBundle();
}

TEST_F(Installer, WorksNextToTheBundleWhenTheTemporaryFolderIsOnAnotherDevice) {
    // A mounted tmpfs is a device of its own, and a rename cannot cross from one device to
    // another.
    if (::mount("tmpfs", (root_ / "tmp").c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    mounted_ = root_ / "tmp";
    fs::path used;
    // The original step is copied out first, because the wrapper replaces it in the environment
    // and would otherwise call itself.
    auto exchange = env_.exchange;
    env_.exchange = [&](const fs::path& a, const fs::path& b) {
        used = a.parent_path();
        return exchange(a, b);
    };
    ASSERT_TRUE(installPackage(goodPackage(), bundle_, env_).has_value());
    // The first path is the new tree, so its parent tells where staging took place.
    EXPECT_EQ(used, bundle_.parent_path());
    expectNoWorkingFolders();
}

TEST_F(Installer, FallsBackToTwoRenamesWhenTheFileSystemCannotExchange) {
    // Linux reports EINVAL when a file system does not support exchanging two names.
    env_.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    ASSERT_TRUE(installPackage(goodPackage(), bundle_, env_).has_value());
    EXPECT_EQ(slurp(bundle_ / "VERSION"), "0.3.0");
    expectNoWorkingFolders();
}

TEST_F(Installer, AFailedSecondRenameRestoresTheOldBundle) {
    env_.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    auto rename = env_.rename;
    int calls = 0;
    env_.rename = [&](const fs::path& a, const fs::path& b) {
        // The first rename moves the old bundle aside, the second should bring the new one in and
        // fails, and the third goes through and puts the old one back.
        return ++calls == 2 ? EXDEV : rename(a, b);
    };
    auto result = installPackage(goodPackage(), bundle_, env_);
    ASSERT_FALSE(result.has_value());
    // EXDEV is 18 on Linux, so the message must carry the cause of the second rename.
    EXPECT_NE(result.error().message.find("os error 18"), std::string::npos)
        << result.error().message;
    expectOldBundle();
    expectNoWorkingFolders();
}

TEST_F(Installer, AnOldBundleThatCannotBeRestoredIsRescuedBesideIt) {
    env_.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    auto rename = env_.rename;
    int calls = 0;
    env_.rename = [&](const fs::path& a, const fs::path& b) {
        ++calls;
        // Bringing in the new bundle and restoring the old one both fail. The fourth rename works,
        // and it puts the old bundle beside its former place under the rescue name.
        return calls == 2 || calls == 3 ? EXDEV : rename(a, b);
    };
    auto result = installPackage(goodPackage(), bundle_, env_);
    ASSERT_FALSE(result.has_value());
    fs::path rescued = root_ / "apps" / "velmora-ft (previous version)";
    EXPECT_EQ(result.error().message,
              "failed to install the update and to restore the previous app, which was left at " +
                  rescued.string());
    EXPECT_EQ(slurp(rescued / "old.txt"), "0.2.0");
    expectNoWorkingFolders();
}

// The privileged step gets the package itself, sealed, and the installed
// version's own helper verifies it with the key compiled into it (the demo
// key in test builds) before it installs it.
TEST_F(Installer, PermissionDeniedHandsThePackageToTheInstalledHelper) {
    // The helper lies inside the bundle, as in an installed version, and is therefore replaced
    // along with it by a successful install.
    fs::path helper = bundle_ / "velmora-swap";
    fs::copy_file(VELMORA_SWAP_PROGRAM, helper);
    env_.swapProgram = helper;
    // As the release tool makes it: the program at the top, signed as this
    // platform's update package.
    auto package = TarBuilder()
                       .dir("Velmora FT 0.3.0/")
                       .file("Velmora FT 0.3.0/velmora-desktop",
                             testing::elfProgramHeader(testing::hostElfMachine()), 0755)
                       .file("Velmora FT 0.3.0/VERSION", "0.3.0")
                       .build();
    fs::path file = root_ / "package.tar.gz";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the signing below reads it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
    testing::MinisignKeys demo{fs::path(VELMORA_SOURCE_DIR) / "demo/keys/demo.pub",
                               fs::path(VELMORA_SOURCE_DIR) / "demo/keys/demo.key"};
    // The tab-separated comment is covered by the signature. Its version field is what the
    // announced version has to agree with.
    env_.signature = testing::minisignSign(demo, file,
                                           "timestamp:1\tfile:velmora-ft-0.3.0-linux-" +
                                               std::string(build::archName) +
                                               ".tar.gz\tkind:update\tversion:0.3.0");
    env_.announcedVersion = "0.3.0";
    env_.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
    ASSERT_TRUE(installPackage(package, bundle_, env_).has_value());
    ASSERT_EQ(runner_.commands.size(), 1u);
    // No package path is among the arguments: the package travels through the input descriptor.
    EXPECT_EQ(runner_.commands[0],
              (std::vector<std::string>{helper.string(), "install", "0.3.0", env_.signature}));
    // With these three seals the content can no longer be changed, so what the helper verifies is
    // what it installs. The mask lets further seals be present.
    EXPECT_EQ(runner_.inputSeals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK),
              F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK);
    EXPECT_EQ(slurp(bundle_ / "VERSION"), "0.3.0");
    expectNoWorkingFolders();

    // Announced as another version than the one signed: the helper refuses.
    fs::copy_file(VELMORA_SWAP_PROGRAM, helper);
    // The package and its signature are unchanged and still say 0.3.0, so the version is the one
    // disagreement. The helper had to be copied again because the first install replaced the
    // bundle it was in.
    env_.announcedVersion = "0.4.0";
    auto refused = installPackage(package, bundle_, env_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Failed to move the new app into place");
    expectNoWorkingFolders();
}

TEST_F(Installer, NeverRunsAHelperSomebodyElseCouldHaveWritten) {
    env_.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
    // Any other user id would do; it makes the build's helper look like somebody else's file.
    env_.helperOwner = ::geteuid() + 1;
    auto result = installPackage(goodPackage(), bundle_, env_);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("refusing to run \"" +
                                                   std::string(VELMORA_SWAP_PROGRAM) + "\""))
        << result.error().message;
    // The refusal has to come before the request for rights, not from the helper itself.
    EXPECT_TRUE(runner_.commands.empty());
    expectOldBundle();
    expectNoWorkingFolders();
}

TEST_F(Installer, ARefusedPrivilegedMoveLeavesTheOldBundleInPlace) {
    ShellRunner refusing(false);
    // The environment keeps a pointer, so the local runner must outlive the install call.
    env_.privileged = &refusing;
    // EPERM has to lead to the privileged move just as EACCES does.
    env_.exchange = [](const fs::path&, const fs::path&) { return EPERM; };
    auto result = installPackage(goodPackage(), bundle_, env_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Failed to move the new app into place");
    expectOldBundle();
    expectNoWorkingFolders();
}

TEST(RescueName, KeepsTheExtensionAfterTheMarker) {
    // The marker goes between stem and extension, so a macOS bundle still ends in .app; a name
    // without an extension simply gets it at the end.
    EXPECT_EQ(rescueName("/Applications/Velmora FT.app"), "Velmora FT (previous version).app");
    EXPECT_EQ(rescueName("/home/ana/.local/opt/velmora-ft"), "velmora-ft (previous version)");
}

TEST(PrivilegedMove, QuotesEveryArgumentForTheShell) {
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote is added, and it is opened again: 'it' then \' then 's'.
    EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
}

TEST(PrivilegedMove, BuildsTheAppleScriptSource) {
    // The script tries to swap both bundles in one step; on success the old one lies at /tmp/n and
    // is deleted. On "failed" it uses two moves, with the old bundle put back if the second fails.
    // Any other output, such as none because the inner program did not run, ends with an error and
    // moves nothing. The double quotes carry backslashes because the command sits inside an
    // AppleScript string.
    std::string source =
        appleScriptPrivilegedSource("/tmp/n", "/Applications/V.app", "/tmp/b/current_app");
    EXPECT_EQ(
        source,
        "do shell script \"case \\\"$(/usr/bin/osascript -l JavaScript -e 'function run(argv) {\n"
        "  ObjC.import(\\\"stdio\\\");\n"
        "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \\\"swapped\\\" : \\\"failed\\\";\n"
        "}' '/tmp/n' '/Applications/V.app' 2>/dev/null)\\\" in swapped) rm -rf '/tmp/n';; failed) "
        "mv -f '/Applications/V.app' '/tmp/b/current_app' && { mv -f '/tmp/n' "
        "'/Applications/V.app' "
        "|| { mv -f '/tmp/b/current_app' '/Applications/V.app'; exit 1; }; } && rm -rf "
        "'/tmp/b/current_app';; *) exit 1;; esac\" with administrator privileges");
}

}  // namespace
}  // namespace velmora::update
