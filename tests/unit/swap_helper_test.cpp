// The helper the privileged step runs as root: it installs only a package it
// verified itself, over the folder it sits in, and leaves nothing of root's
// behind when it does not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ar_builder.hpp"
#include "tar_builder.hpp"
#include "update/privileged_move.hpp"
#include "update_test_support.hpp"
#include "velmora/build_settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace build = velmora::build;

using velmora::testing::elfProgramHeader;
using velmora::testing::foreignElfMachine;
using velmora::testing::hostElfMachine;
using velmora::testing::TarBuilder;
using velmora::update::shellQuote;

// The status stays -1 unless the shell ended by exiting, so a run that was cut short matches
// neither the 0 nor the 1 the tests expect.
struct Outcome {
    int status = -1;
    std::string err;
};

// Each test gets its own install under a temporary folder, with a copy of the helper inside it.
// sign() writes the package to a file and returns its signature; run() then feeds that same file
// to the helper on stdin and collects its status and stderr. So sign() has to come before run(),
// and a later sign() replaces the package for the runs after it.
class SwapHelper : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running. The tests give folders to other
        // user and group ids with chown, which an ordinary user may not do.
        if (::geteuid() != 0)
            GTEST_SKIP() << "installing as another user than the one who asked needs root";
        // mkdtemp creates the folder with mode 0700. 0755 lets other users pass through it while
        // root alone can write to it, and the helper refuses an install below a folder that its
        // group can write to.
        fs::permissions(dir_.path(), fs::perms(0755));
        opt_ = dir_.path() / "opt";
        installed_ = opt_ / "velmora-ft";
        fs::create_directories(installed_);
        // This file marks the old version. It is in none of the packages built here, so it is gone
        // after an exchange and still there after a refusal.
        std::ofstream(installed_ / "old.txt") << "0.2.0";
        helper_ = installed_ / "velmora-swap";
        // The helper installs over the folder it sits in, so it has to run from inside this one.
        // It is a copy because a successful run replaces the whole folder, helper included.
        // copy_file carries the permission bits over, so the copy can be executed.
        fs::copy_file(VELMORA_SWAP_PROGRAM, helper_);
    }

    // Signs `package` with the demo key (the key of test builds) and the
    // trusted comment `comment`.
    std::string sign(const std::vector<std::uint8_t>& package, const std::string& comment,
                     bool demoKey = true) {
        // minisign signs a file, not bytes in memory, and run() reads this same file, so what is
        // signed and what is installed cannot differ.
        writePackage(package);
        if (demoKey) {
            velmora::testing::MinisignKeys demo{
                fs::path(VELMORA_SOURCE_DIR) / "demo/keys/demo.pub",
                fs::path(VELMORA_SOURCE_DIR) / "demo/keys/demo.key"};
            return velmora::testing::minisignSign(demo, packageFile(), comment);
        }
        // A new key pair makes a signature that is valid in itself, so the key is the one thing
        // wrong with it.
        auto other = velmora::testing::makeMinisignKeys(dir_.path(), "other");
        return velmora::testing::minisignSign(other, packageFile(), comment);
    }
    // As the release tool signs the update package of `version`.
    static std::string updateComment(const std::string& version,
                                     const std::string& arch = std::string(build::archName)) {
        // Tabs separate the fields. For version 0.3.0 on x86_64 the second one reads
        // file:velmora-ft-0.3.0-linux-x86_64.tar.gz. The refusal cases change the file, kind and
        // version fields one way or another, and the helper's messages quote them.
        return "timestamp:1\tfile:velmora-ft-" + version + "-linux-" + arch +
               ".tar.gz\tkind:update\tversion:" + version;
    }
    void writePackage(const std::vector<std::uint8_t>& package) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before minisign or the helper opens the file.
        std::ofstream(packageFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
    }
    fs::path packageFile() const { return dir_.path() / "package.tar.gz"; }

    // `prefix` runs first in the same shell (a mount in a private namespace).
    Outcome run(const std::string& version, const std::string& signature,
                const std::string& prefix = "", const std::string& verb = "install") {
        // shellQuote keeps each value one word for the shell that std::system starts. The
        // redirections stay outside the quotes, since the shell itself has to act on them.
        fs::path err = dir_.path() / "stderr";
        std::string command = shellQuote(helper_.string()) + " " + verb + " " +
                              shellQuote(version) + " " + shellQuote(signature) + " < " +
                              shellQuote(packageFile().string()) + " 2> " +
                              shellQuote(err.string());
        // The finished command is quoted a second time, as one argument of the inner sh. With -e
        // that shell ends when the prefix fails, so the helper never runs without its mount.
        // Private propagation keeps the mount out of the namespace this test lives in.
        if (!prefix.empty())
            command = "unshare --mount --propagation private sh -ec " +
                      shellQuote(prefix + "; " + command);
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, velmora::testing::readFile(err)};
    }

    // A refused or failed run has to pass three checks: the old marker is unchanged, nothing of
    // the new package's bin folder has arrived, and the parent folder holds the install alone. The
    // last one catches working folders, which the helper makes beside the install and not inside
    // it.
    void expectOldVersionAndNothingElse(const std::string& what,
                                        const std::string& version = "0.2.0") {
        EXPECT_EQ(velmora::testing::readFile(installed_ / "old.txt"), version) << what;
        EXPECT_FALSE(fs::exists(installed_ / "bin")) << what;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(opt_))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"velmora-ft"}) << what;
    }

    // A package whose program is built for `machine` (an ELF e_machine).
    static TarBuilder release(int machine = hostElfMachine()) {
        // Two modes are wider than an install should keep: 04775 on bin/app and 0666 on data. The
        // install test expects 0755 and 0644 for them. The symbolic link's target is relative to
        // its own folder, while a tar hard link names its target by the full path in the archive.
        return TarBuilder()
            .dir("velmora-ft/")
            .file("velmora-ft/velmora-desktop", elfProgramHeader(machine), 0755)
            .dir("velmora-ft/bin/")
            .file("velmora-ft/bin/app", "0.3.0", 04775)
            .file("velmora-ft/data", "d", 0666)
            .symlink("velmora-ft/bin/current", "app")
            .hardlink("velmora-ft/bin/app2", "velmora-ft/bin/app");
    }

    // Its destructor removes the install and everything else the test wrote, so no test sees what
    // another one left.
    velmora::testing::TempDir dir_;
    fs::path opt_, installed_, helper_;
};

TEST_F(SwapHelper, InstallsTheVerifiedPackageAsTheInstalledFoldersOwnerAndNothingElse) {
    // The installed folder is root's with a group of its own: what the
    // helper installs takes that owner and group.
    ASSERT_EQ(::chown(installed_.c_str(), 0, 4321), 0);
    // The package stores its top folder as 0755. Finding 0750 after the install shows that the
    // mode came from the folder being replaced.
    ASSERT_EQ(::chmod(installed_.c_str(), 0750), 0);
    auto signature = sign(release().build(), updateComment("0.3.0"));
    // Leftovers of an interrupted run of the helper go.
    fs::create_directories(opt_ / "shell_updated_appA1b2C3" / "bin");

    auto outcome = run("0.3.0", signature);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");

    // The text is the content of the packaged file, so this proves the new tree is in place and
    // not just that the helper reported success.
    EXPECT_EQ(velmora::testing::readFile(installed_ / "bin" / "app"), "0.3.0");
    EXPECT_FALSE(fs::exists(installed_ / "old.txt"));
    struct Expected {
        const char* path;
        mode_t mode;
    } expected[] = {{"", 0750}, {"bin", 0755}, {"bin/app", 0755}, {"data", 0644}};
    // The first entry has an empty path. Appending it only adds a trailing slash, so lstat looks
    // at the installed folder itself.
    for (const auto& e : expected) {
        struct stat st {};
        ASSERT_EQ(::lstat((installed_ / e.path).c_str(), &st), 0) << e.path;
        EXPECT_EQ(st.st_uid, 0u) << e.path;
        EXPECT_EQ(st.st_gid, 4321u) << e.path;
        // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits in the comparison.
        // With 0777, a bin/app left at 04755 would pass as 0755.
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
    }
    struct stat link {};
    // lstat reads the link itself. stat would follow it and report the group of bin/app, which is
    // already checked above.
    ASSERT_EQ(::lstat((installed_ / "bin" / "current").c_str(), &link), 0);
    EXPECT_EQ(link.st_gid, 4321u);
    // equivalent compares device and inode, so two separate files with equal content would fail
    // here. The hard link has to be unpacked as a link.
    EXPECT_TRUE(fs::equivalent(installed_ / "bin" / "app", installed_ / "bin" / "app2"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(opt_))
        names.push_back(e.path().filename().string());
    // One name left means that the leftover folder made above, this run's working folder and the
    // replaced old version are all gone.
    EXPECT_EQ(names, std::vector<std::string>{"velmora-ft"});
}

// Each refusal is one line, and root's own working folder is gone with it.
TEST_F(SwapHelper, RefusesWhatItCannotVerifyOrMayNotInstallAndLeavesNothingOfRoots) {
    // Each case gives the package, what its signature says about it and what the caller announces.
    // These vary independently, so a case can be correct in all but the part it tests.
    struct Case {
        const char* name;
        TarBuilder package;
        std::string comment;
        // The version passed on the helper's command line. The signed comment carries a version
        // too, and the helper refuses when the two differ.
        const char* announced;
        bool demoKey;
        // How stderr has to begin. Some messages go on after the part given here, so the end is
        // not compared.
        std::string error;
    };
    const std::string arch(build::archName);
    // Two cases use this machine name. In one the signed file name admits it, and the refusal
    // quotes that name. In the other the signature claims this platform, and only the machine
    // field in the program's ELF header gives it away.
    const std::string foreign = arch == "aarch64" ? "x86_64" : "aarch64";
    // On x86_64 this is velmora-ft-0.3.0-linux-x86_64-install: the update package's name with
    // -install at the end. A bundle signed without a kind field can be told from an update by that
    // name.
    const std::string bundleName = "velmora-ft-0.3.0-linux-" + arch + "-install";
    // What the install bundle holds: its script, and the install folder one
    // level down.
    const TarBuilder bundle = TarBuilder()
                                  .dir(bundleName + "/")
                                  .file(bundleName + "/install", "#!/bin/sh\n", 0755)
                                  .dir(bundleName + "/velmora-ft/")
                                  .file(bundleName + "/velmora-ft/velmora-desktop",
                                        elfProgramHeader(hostElfMachine()), 0755);
    const std::string refusing = "velmora-swap: refusing the package: ";
    // In the link chain case, reading the target as plain text gives lib/up/../../elsewhere, which
    // shortens to elsewhere inside the package. But lib/up leads to the top folder, so the first
    // .. already steps above it. The links have to be followed to see this. The message names the
    // entry without the velmora-ft/ in front.
    std::vector<Case> cases = {
        {"another key", release(), updateComment("0.3.0"), "0.3.0", false,
         "velmora-swap: The signature was created with a different key than the one provided\n"},
        {"another version", release(), updateComment("0.3.0"), "0.4.0", true,
         "velmora-swap: The update was signed for version 0.3.0 but the update endpoint "
         "announced version 0.4.0."},
        {"a link chain leading out",
         TarBuilder()
             .dir("velmora-ft/lib/")
             .symlink("velmora-ft/lib/up", "..")
             .symlink("velmora-ft/lib/x.so", "up/../../elsewhere"),
         updateComment("0.3.0"), "0.3.0", true,
         "velmora-swap: refusing to unpack \"lib/x.so\": symbolic link to outside the package"},
        {"the installed version again", release(), updateComment("0.2.0"), "0.2.0", true,
         refusing + "version 0.2.0 is not newer than the installed version 0.2.0\n"},
        {"the install bundle", bundle,
         "timestamp:1\tfile:" + bundleName + ".tar.gz\tkind:install\tversion:0.3.0", "0.3.0", true,
         refusing + "the package was signed as an install bundle (kind:install), not as an "
                    "update package\n"},
        {"the install bundle signed before the kind field", bundle,
         "timestamp:1\tfile:" + bundleName + ".tar.gz\tversion:0.3.0", "0.3.0", true,
         refusing + "the package was signed as " + bundleName +
             ".tar.gz, an install bundle, not as an update package\n"},
        {"another platform's package", release(foreignElfMachine()),
         updateComment("0.3.0", foreign), "0.3.0", true,
         refusing + "the package was signed as velmora-ft-0.3.0-linux-" + foreign +
             ".tar.gz, a package for linux-" + foreign + ", but this shell runs on linux-" + arch +
             "\n"},
        {"a signature naming no file", release(), "timestamp:1\tversion:0.3.0", "0.3.0", true,
         refusing + "the package's signature does not say it is an update package\n"},
        {"another machine's program signed as this platform's", release(foreignElfMachine()),
         updateComment("0.3.0"), "0.3.0", true,
         refusing + "velmora-desktop is built for " + foreign + ", not for " + arch + "\n"},
        {"no program", TarBuilder().dir("velmora-ft/").file("velmora-ft/data", "d"),
         updateComment("0.3.0"), "0.3.0", true,
         refusing + "the package has no velmora-desktop in its top folder\n"},
    };
    for (auto& c : cases) {
        // This overwrites the package file of the case before, so signing and running have to stay
        // in this order within each turn.
        auto signature = sign(c.package.build(), c.comment, c.demoKey);
        auto outcome = run(c.announced, signature);
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_TRUE(outcome.err.starts_with(c.error)) << c.name << ": " << outcome.err;
        // Exactly one line break means the whole message is one line, including the part after the
        // compared beginning.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << c.name;
        expectOldVersionAndNothingElse(c.name);
    }
}

// Root trusts the folder it runs from only when nobody but root can change
// it or any folder above it: a hard link of the helper elsewhere must not
// point it at that folder.
TEST_F(SwapHelper, RefusesAnInstallThatSomeoneElseCanChange) {
    // Each case changes the owner and mode of one folder, either the install or its parent, and
    // expects the message to name that folder and the reason.
    struct Case {
        const char* name;
        fs::path folder;
        mode_t mode;
        uid_t owner;
        std::string why;
    };
    // The third case shows a limit of the sticky bit: it does not excuse the install folder itself
    // when others can write to it, while a sticky /tmp further up is accepted at the end of this
    // test.
    const Case cases[] = {
        {"a group-writable folder above it", opt_, 0775, 0,
         opt_.string() + " is writable by group or others"},
        {"a folder above it of another user", opt_, 0755, 4321,
         opt_.string() + " is owned by user 4321"},
        {"the install writable by others, sticky or not", installed_, 01777, 0,
         installed_.string() + " is writable by group or others"},
        {"the install of another user", installed_, 0755, 4321,
         installed_.string() + " is owned by user 4321"},
    };
    // One signed package serves all the cases. It is valid, so each refusal has to come from the
    // state of the folders.
    auto signature = sign(release().build(), updateComment("0.3.0"));
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(c.folder.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
        auto outcome = run("0.3.0", signature);
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_EQ(outcome.err, "velmora-swap: refusing to install over " + installed_.string() +
                                   ": " + c.why + "\n")
            << c.name;
        // The folder goes back to root and 0755 before the next case. Otherwise a changed parent
        // would still be there when the install folder is tested, and the message could name the
        // wrong one.
        ASSERT_EQ(::chown(c.folder.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(c.folder.c_str(), 0755), 0);
        expectOldVersionAndNothingElse(c.name);
    }
    // A shared folder above it (the sticky /tmp this test runs under) is fine.
    EXPECT_EQ(run("0.3.0", signature).status, 0);
}

// Signals a terminal sends (Ctrl+Z, Ctrl+C, a hang-up) neither stop nor end
// the helper while it holds the lock, just before the exchange: the update
// goes through. A preloaded stand-in for renameat2 holds it there.
TEST_F(SwapHelper, TerminalSignalsMidInstallChangeNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the preload that holds the helper cannot come before the address "
                    "sanitizer's runtime; the plain build runs this test";
#endif
    const fs::path shim = dir_.path() / "hold.so";
    const fs::path source = dir_.path() / "hold.c";
    // This renameat2 writes the .reached file, waits for the .go file and then calls the real
    // function, found with RTLD_NEXT. The wait is at most 12000 turns of 10 ms, about 120 seconds,
    // so a test that fails in between does not leave a helper waiting forever.
    std::ofstream(source) << R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
int renameat2(int a, const char* b, int c, const char* d, unsigned flags) {
    const char* hold = getenv("VELMORA_TEST_HOLD");
    char path[4096];
    snprintf(path, sizeof path, "%s.reached", hold);
    fclose(fopen(path, "w"));
    snprintf(path, sizeof path, "%s.go", hold);
    for (int i = 0; i < 12000 && access(path, F_OK) != 0; ++i)
        usleep(10000);
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    return real(a, b, c, d, flags);
}
)";
    // The library is built while the test runs, so a C compiler named cc has to be installed.
    ASSERT_EQ(std::system(("cc -shared -fPIC -o " + shellQuote(shim.string()) + " " +
                           shellQuote(source.string()) + " -ldl")
                              .c_str()),
              0);
    auto signature = sign(release().build(), updateComment("0.3.0"));
    const fs::path hold = dir_.path() / "hold";
    const fs::path err = dir_.path() / "stderr";
    // fork and execl are used here instead of run(), because std::system would block until the
    // helper ends and would not give its process id, which the signals below need.
    pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        // The child gets the package on stdin and the error file on stderr, as the redirections in
        // run() do it. _exit(127) is reached only when execl fails, and it ends the child without
        // running the test program's exit handlers.
        int in = ::open(packageFile().c_str(), O_RDONLY);
        int out = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 2);
        ::setenv("LD_PRELOAD", shim.c_str(), 1);
        ::setenv("VELMORA_TEST_HOLD", hold.c_str(), 1);
        ::execl(helper_.c_str(), "velmora-swap", "install", "0.3.0", signature.c_str(), nullptr);
        ::_exit(127);
    }
    const auto reached = fs::path(hold.string() + ".reached");
    // This waits as long as the preload does, about 120 seconds at most. Signals sent before the
    // file appears would reach the helper too early and prove nothing about the moment before the
    // exchange.
    for (int i = 0; i < 12000 && !fs::exists(reached); ++i)
        ::usleep(10000);
    ASSERT_TRUE(fs::exists(reached)) << velmora::testing::readFile(err);
    // It left this test's session and process group.
    EXPECT_EQ(::getsid(helper), helper);
    // The signals go straight to the process id, so having a session of its own does not shield
    // the helper. By default SIGTSTP, SIGTTIN and SIGTTOU stop a process, and the other three end
    // it.
    for (int sig : {SIGTSTP, SIGINT, SIGTTIN, SIGTTOU, SIGQUIT, SIGHUP})
        ASSERT_EQ(::kill(helper, sig), 0);
    // Creating this file lets the held call go on, so it must come after all the signals have been
    // sent.
    std::ofstream(hold.string() + ".go") << "";
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child as well. Without it a helper stopped by
    // one of the signals would hang the test; with it the WIFEXITED check below fails and prints
    // the status.
    ASSERT_EQ(::waitpid(helper, &status, WUNTRACED), helper);
    ASSERT_TRUE(WIFEXITED(status)) << "stopped or killed: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << velmora::testing::readFile(err);
    EXPECT_EQ(velmora::testing::readFile(installed_ / "bin" / "app"), "0.3.0");
    EXPECT_FALSE(fs::exists(installed_ / "old.txt"));
}

// A Debian package as the release tool makes one: `arch` in its control
// file, the program under /opt/velmora-ft.
std::vector<std::uint8_t> debianPackage(const std::string& version, const std::string& arch) {
    // The version and architecture in this control file are independent of those in the signed
    // comment, so a test can make the two disagree.
    auto control = TarBuilder()
                       .dir("./")
                       .file("./control", "Package: velmora-ft\nVersion: " + version +
                                              "\nArchitecture: " + arch + "\n")
                       .build();
    auto data =
        TarBuilder()
            .dir("./")
            .dir("./opt/velmora-ft/")
            .file("./opt/velmora-ft/velmora-desktop", elfProgramHeader(hostElfMachine()), 0755)
            .build();
    // The Debian format fixes the order of these members: debian-binary with the format version
    // first, then the control archive, then the data archive.
    return velmora::testing::ar({{"debian-binary", "2.0\n"},
                                 {"control.tar.gz", std::string(control.begin(), control.end())},
                                 {"data.tar.gz", std::string(data.begin(), data.end())}});
}

// A dpkg install takes only a newer Debian package of this machine, through
// dpkg; its files are never swapped, and a tar install never calls dpkg.
// (dpkg itself installs in the runtime root: tests/runtime.)
TEST_F(SwapHelper, ADpkgInstallTakesOnlyANewerDebOfThisMachineAndIsNeverSwapped) {
    const std::string arch(build::archName);
    // Debian has its own machine names: aarch64 is arm64 and x86_64 is amd64. Both kinds are
    // needed, because the refusals name the machine now in one way and now in the other.
    const std::string deb = arch == "aarch64" ? "arm64" : "amd64";
    const std::string foreign = arch == "aarch64" ? "amd64" : "arm64";
    const std::string foreignArch = arch == "aarch64" ? "x86_64" : "aarch64";
    auto debComment = [](const std::string& version, const std::string& debArch) {
        // On x86_64, version 0.3.0 gives velmora-ft_0.3.0_amd64.deb, with underscores where the
        // tar package's name has hyphens.
        return "timestamp:1\tfile:velmora-ft_" + version + "_" + debArch +
               ".deb\tkind:deb\tversion:" + version;
    };
    const std::string refusing = "velmora-swap: refusing the package: ";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> package;
        std::string comment;
        const char* announced;
        const char* verb;
        // Whether the file installed-by-dpkg lies in the install folder, which tells the helper
        // that dpkg owns the install.
        bool marker;
        std::string error;
    };
    // The first two cases hold the same package. The first is refused for its signed file name;
    // the second is signed under this machine's name, so its control file has to be read. The last
    // two cross the verb with the wrong kind of install: install-deb without the marker, and
    // install with it.
    std::vector<Case> cases = {
        {"another architecture's deb", debianPackage("0.3.0", foreign),
         debComment("0.3.0", foreign), "0.3.0", "install-deb", true,
         refusing + "the package was signed as velmora-ft_0.3.0_" + foreign +
             ".deb, a package for linux-" + foreignArch + ", but this shell runs on linux-" + arch +
             "\n"},
        {"a deb whose control names another architecture", debianPackage("0.3.0", foreign),
         debComment("0.3.0", deb), "0.3.0", "install-deb", true,
         refusing + "it is a Debian package for " + foreign + ", but this shell runs on " + arch +
             "\n"},
        {"an older deb", debianPackage("0.1.0", deb), debComment("0.1.0", deb), "0.1.0",
         "install-deb", true,
         refusing + "version 0.1.0 is not newer than the installed version 0.2.0\n"},
        {"the update package handed to dpkg", release().build(), updateComment("0.3.0"), "0.3.0",
         "install-deb", true,
         refusing + "the package was signed as an update package (kind:update), not as a Debian "
                    "package\n"},
        {"a deb over a tar install", debianPackage("0.3.0", deb), debComment("0.3.0", deb), "0.3.0",
         "install-deb", false,
         "velmora-swap: refusing the Debian package: dpkg did not install " + installed_.string() +
             "\n"},
        {"a tar package over a dpkg install", release().build(), updateComment("0.3.0"), "0.3.0",
         "install", true,
         "velmora-swap: refusing to swap " + installed_.string() +
             ": dpkg installed it, and installs its updates\n"},
    };
    for (auto& c : cases) {
        // Each case starts without the marker and sets it only if it asks for it. remove does not
        // fail when the file is absent.
        fs::remove(installed_ / "installed-by-dpkg");
        if (c.marker)
            std::ofstream(installed_ / "installed-by-dpkg") << "deb\n";
        auto outcome = run(c.announced, sign(c.package, c.comment), "", c.verb);
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_EQ(outcome.err, c.error) << c.name;
        fs::remove(installed_ / "installed-by-dpkg");
        expectOldVersionAndNothingElse(c.name);
    }
}

#ifdef VELMORA_SWAP_NEXT_PROGRAM
// The helper of a later version refuses the version before it: a kept old
// release and its valid signature do not take an install back.
TEST_F(SwapHelper, TheHelperOfANewerInstallRefusesAnOlderRelease) {
    // copy_file fails when its target exists, so the helper that SetUp placed has to go first.
    fs::remove(helper_);
    fs::copy_file(VELMORA_SWAP_NEXT_PROGRAM, helper_);
    std::ofstream(installed_ / "old.txt") << VELMORA_NEXT_VERSION;
    // The key, the signed comment and the announced version all agree on 0.2.0, so the age of the
    // release is the one reason left to refuse it.
    auto outcome = run("0.2.0", sign(release().build(), updateComment("0.2.0")));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string("velmora-swap: refusing the package: version 0.2.0 is not "
                                       "newer than the installed version ") +
                               VELMORA_NEXT_VERSION + "\n");
    expectOldVersionAndNothingElse("downgrade", VELMORA_NEXT_VERSION);
}
#endif

// An install the exchange cannot move (a mount point: EBUSY) keeps the old
// version, and root's unpacked tree is removed.
TEST_F(SwapHelper, AFailedExchangeLeavesTheOldVersionAndNothingOfRoots) {
    auto signature = sign(release().build(), updateComment("0.3.0"));
    // Binding the folder onto itself makes it a mount point without changing its content, and the
    // kernel does not rename a mount point. The package is valid, so the run gets as far as the
    // exchange before it fails.
    auto outcome = run(
        "0.3.0", signature,
        "mount --bind " + shellQuote(installed_.string()) + " " + shellQuote(installed_.string()));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "velmora-swap: could not exchange " + installed_.string() +
                               ": Device or resource busy\n");
    // The check runs outside the private namespace, where the bind mount does not exist, but it
    // sees the same files on disk.
    expectOldVersionAndNothingElse("mount point");
}

}  // namespace
