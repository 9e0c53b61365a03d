// velmora-swap install VERSION SIGNATURE < PACKAGE: run with administrator
// rights by the installer's privileged step, from the folder it installs
// over (the folder that holds this program, trusted only when it and every
// folder above it are root's and nobody else's to change; no path given by
// the caller is ever trusted). It leaves the caller's terminal and ignores
// its stop and interrupt signals for the whole run. Standard input is the package the user's
// process wrote, as a descriptor that process opened; SIGNATURE is the Base64 of its minisign
// signature, VERSION the version the update endpoint announced.
//
// Root trusts only what it verified itself: the package is read once into
// memory (size-capped), checked against the key compiled into this program,
// bound to VERSION and accepted only as an update package for this platform
// newer than this program's own version (the installed one), unpacked with the shell's own caps and
// link rules into a folder of its own beside the install (0700 until it is complete), its program
// checked to be one this machine runs, put on disk and exchanged with the install, every step from
// descriptors held here. Whatever it made is removed when it fails. Exits 0 once the new version is
// installed; otherwise prints one line on standard error and exits 1 (2 for a wrong command line).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/random.hpp"
#include "base/read_up_to.hpp"
#include "base/unique_fd.hpp"
#include "update/debian_control.hpp"
#include "update/durable.hpp"
#include "update/package_tree.hpp"
#include "update/package_unpack.hpp"
#include "update/package_verification.hpp"
#include "update/privileged_move.hpp"
#include "update/shell_executable.hpp"
#include "update/update_context.hpp"
#include "update/update_settings.hpp"
#include "update/version_binding.hpp"
#include "update/working_folders.hpp"
#include "velmora/build_settings.hpp"

namespace {

using namespace velmora;
using namespace velmora::update;

constexpr mode_t kKeptBits = 0755;  // no set-id bits, nothing writable but by the owner
constexpr std::size_t kMaxSignatureBytes = 16 * 1024;

Error osError(const std::string& what, int err) {
    return Error(what + ": " + std::strerror(err));
}

// Removes `name` in `parent` and everything below it, never following a
// link. Trees deeper than the unpacker makes are left alone.
Status removeTree(int parent, const std::string& name, std::size_t depth = 0) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Status{} : std::unexpected(osError(name, errno));
    if (S_ISDIR(st.st_mode)) {
        if (depth > kMaxPathDepth)
            return fail(name + ": folders nested too deep");
        UniqueFd dir(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir)
            return std::unexpected(osError(name, errno));
        DIR* listing = ::fdopendir(::dup(dir.get()));
        if (!listing)
            return std::unexpected(osError(name, errno));
        std::vector<std::string> names;
        while (dirent* e = ::readdir(listing)) {
            std::string entry = e->d_name;
            if (entry != "." && entry != "..")
                names.push_back(std::move(entry));
        }
        ::closedir(listing);
        for (const auto& entry : names) {
            if (auto removed = removeTree(dir.get(), entry, depth + 1); !removed)
                return removed;
        }
    }
    if (::unlinkat(parent, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        return std::unexpected(osError(name, errno));
    return {};
}

// A working folder of root's beside the install, removed with what it holds
// unless released.
class RootFolder {
  public:
    static Result<RootFolder> make(int parent, std::string_view prefix) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            auto suffix = randomAlnum(6);
            if (!suffix)
                return std::unexpected(suffix.error());
            std::string name = std::string(prefix) + *suffix;
            if (::mkdirat(parent, name.c_str(), 0700) != 0) {
                if (errno == EEXIST)
                    continue;
                return std::unexpected(osError("could not make a working folder", errno));
            }
            RootFolder folder(parent, name);
            folder.fd_ = UniqueFd(
                ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder.fd_)
                return std::unexpected(osError(name, errno));
            return folder;
        }
        return fail("could not make a working folder beside the install");
    }
    RootFolder(RootFolder&& other) noexcept
        : parent_(other.parent_), name_(std::move(other.name_)), fd_(std::move(other.fd_)) {
        other.parent_ = -1;
    }
    RootFolder& operator=(RootFolder&&) = delete;
    ~RootFolder() {
        if (parent_ >= 0) {
            (void)removeTree(parent_, name_);
            (void)::fsync(parent_);
        }
    }
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    void keep() { parent_ = -1; }

  private:
    RootFolder(int parent, std::string name) : parent_(parent), name_(std::move(name)) {}
    int parent_;
    std::string name_;
    UniqueFd fd_;
};

// The package from standard input: a regular file, read once, capped.
Result<std::vector<std::uint8_t>> readPackage() {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0)
        return std::unexpected(osError("the package", errno));
    if (!S_ISREG(st.st_mode))
        return fail("the package is not a regular file");
    const std::uint64_t cap = kDefaultMaxPackageBytes;
    if (static_cast<std::uint64_t>(st.st_size) > cap)
        return fail("refusing the package: it is larger than " + std::to_string(cap) +
                    " bytes, the cap on a download");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
    auto got = readUpTo(STDIN_FILENO, bytes.data(), bytes.size());
    if (!got)
        return std::unexpected(osError("the package", got.error()));
    if (*got != static_cast<std::size_t>(st.st_size))
        return fail("the package changed while it was read");
    bytes.resize(*got);
    return bytes;
}

struct Install {
    UniqueFd parent;
    std::string name;
    std::string path;
    struct stat st {};
};

// The install is trusted as the user's process trusts it before it asks for
// a password: the folder and every folder above it root's, and writable by
// nobody else (above it, a shared folder's sticky bit keeps others to their
// own entries). A hard link of this program in a folder someone else can
// change is otherwise a way to point root at that folder. Judged through
// descriptors, walking up by "..": the path text only names them.
Status checkSurroundings(int folder, const std::string& path) {
    std::string name = path;
    UniqueFd current(::dup(folder));
    struct stat st {};
    if (!current || ::fstat(current.get(), &st) != 0)
        return std::unexpected(osError(path, errno));
    auto refuse = [&](const std::string& why) {
        return fail("refusing to install over " + path + ": " + why);
    };
    constexpr int kMaxDepth = 256;
    for (int depth = 0;; ++depth) {
        if (st.st_uid != 0)
            return refuse(name + " is owned by user " + std::to_string(st.st_uid));
        const bool shared = depth > 0 && (st.st_mode & S_ISVTX);
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !shared)
            return refuse(name + " is writable by group or others");
        UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up || ::fstat(up.get(), &above) != 0)
            return std::unexpected(osError(name + "/..", errno));
        if (above.st_ino == st.st_ino && above.st_dev == st.st_dev)
            return {};  // the root
        if (depth == kMaxDepth)
            return refuse("folders nested too deep");
        auto slash = name.find_last_of('/');
        name = slash == std::string::npos ? "a folder above it"
               : slash == 0               ? "/"
                                          : name.substr(0, slash);
        current = std::move(up);
        st = above;
    }
}

// The folder that holds this program, and the folder that holds that one.
Result<Install> findInstall() {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::unexpected(osError("/proc/self/exe", errno));
    std::string self(exe, static_cast<std::size_t>(n));
    auto slash = self.find_last_of('/');
    if (self.ends_with(" (deleted)") || slash == std::string::npos || slash == 0)
        return fail("cannot tell which folder this program was installed in");
    std::string folder = self.substr(0, slash);
    std::string program = self.substr(slash + 1);
    auto up = folder.find_last_of('/');
    Install install;
    install.path = folder;
    install.name = folder.substr(up + 1);
    std::string parent = up == 0 ? "/" : folder.substr(0, up);
    UniqueFd named(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!named)
        return std::unexpected(osError(parent, errno));
    UniqueFd dir(::openat(named.get(), install.name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || ::fstat(dir.get(), &install.st) != 0)
        return std::unexpected(osError(folder, errno));
    // The folder found by name must be the one this program runs from.
    struct stat running {
    }, listed{};
    UniqueFd me(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!me || ::fstat(me.get(), &running) != 0 ||
        ::fstatat(dir.get(), program.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
        running.st_ino != listed.st_ino || running.st_dev != listed.st_dev)
        return fail(folder + ": not the folder this program runs from");
    if (auto trusted = checkSurroundings(dir.get(), folder); !trusted)
        return std::unexpected(trusted.error());
    // Renames happen in the folder that really holds it, reached from it.
    install.parent = UniqueFd(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat byName {
    }, byDotDot{};
    if (!install.parent || ::fstat(install.parent.get(), &byDotDot) != 0 ||
        ::fstat(named.get(), &byName) != 0 || byName.st_ino != byDotDot.st_ino ||
        byName.st_dev != byDotDot.st_dev)
        return fail(folder + ": its parent is not " + parent);
    return install;
}

void warn(const std::string& what, int err) {
    fprintf(stderr, "velmora-swap: %s: %s\n", what.c_str(), std::strerror(err));
}

bool sameEntry(int parent, const std::string& name, const struct stat& expected) {
    struct stat st {};
    return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_ino == expected.st_ino && st.st_dev == expected.st_dev;
}

// What interrupted runs of this program left beside the install.
void removeLeftovers(int parent) {
    UniqueFd copy(::dup(parent));
    DIR* listing = copy ? ::fdopendir(copy.release()) : nullptr;
    if (!listing)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(listing)) {
        struct stat st {};
        if (isWorkingFolderName(e->d_name) &&
            ::fstatat(parent, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid())
            names.emplace_back(e->d_name);
    }
    ::closedir(listing);
    for (const auto& name : names)
        (void)removeTree(parent, name);
}

// The package from standard input, verified: the signature against the key
// compiled in, bound to VERSION, and of `kind`. Root installs only a newer
// package of this platform: never an older release (with its older
// helper), another kind of file, or another machine's package, however
// validly signed.
Result<std::vector<std::uint8_t>> verifiedPackage(const std::string& version,
                                                  const std::string& signature, PackageKind kind) {
    if (signature.size() > kMaxSignatureBytes)
        return fail("refusing the signature: it is longer than " +
                    std::to_string(kMaxSignatureBytes) + " bytes");
    auto package = readPackage();
    if (!package)
        return std::unexpected(package.error());
    auto verified = verifyPackageSignature(*package, signature, build::updatePubkey, version,
                                           build::updateRequireSignedVersion);
    if (!verified)
        return std::unexpected(verified.error());
    if (auto allowed =
            checkSignedPackage(verified->trustedComment, {.kind = kind,
                                                          .os = build::osName,
                                                          .arch = build::archName,
                                                          .installedVersion = build::version});
        !allowed)
        return fail("refusing the package: " + allowed.error().message);
    return package;
}

// Whether dpkg installed the folder: it holds the marker the Debian package
// installs, root's and writable by nobody else (no user can make one in a
// folder of root's, and a user's own folder does not count).
bool installedByDpkg(const Install& install) {
    struct stat marker {};
    UniqueFd dir(::openat(install.parent.get(), install.name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir && install.st.st_uid == 0 &&
           ::fstatat(dir.get(), kDpkgMarker, &marker, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(marker.st_mode) && marker.st_uid == 0 &&
           (marker.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The install this program sits in, locked against another installation
// beside it, whoever started that, with what interrupted runs left removed.
Result<Install> lockedInstall() {
    auto found = findInstall();
    if (!found)
        return std::unexpected(found.error());
    if (::flock(found->parent.get(), LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK
                        ? "another update is being installed"
                        : "could not take the update lock: " + std::string(std::strerror(errno)));
    removeLeftovers(found->parent.get());
    return found;
}

Status install(const std::string& version, const std::string& signature) {
    auto package = verifiedPackage(version, signature, PackageKind::Update);
    if (!package)
        return std::unexpected(package.error());
    auto found = lockedInstall();
    if (!found)
        return std::unexpected(found.error());
    Install& target = *found;
    const int parent = target.parent.get();
    // Only dpkg changes the files it installed.
    if (installedByDpkg(target))
        return fail("refusing to swap " + target.path +
                    ": dpkg installed it, and installs its updates");

    auto staging = RootFolder::make(parent, kStagingPrefix);
    if (!staging)
        return std::unexpected(staging.error());
    UnpackOptions options{.keptModeBits = kKeptBits, .owner = std::nullopt};
    const bool foreignOwner = target.st.st_uid != ::geteuid() || target.st.st_gid != ::getegid();
    if (foreignOwner)
        options.owner = UnpackOptions::Owner{target.st.st_uid, target.st.st_gid};
    if (auto unpacked = unpackPackageAt(*package, staging->fd(), compiledUnpackLimits(), options);
        !unpacked)
        return std::unexpected(unpacked.error());
    if (auto program = checkShellExecutableAt(staging->fd(), build::archName); !program)
        return fail("refusing the package: " + program.error().message);
    if (auto flushed = flushTreeAt(staging->fd(), staging->name()); !flushed)
        return flushed;
    if ((foreignOwner && ::fchown(staging->fd(), target.st.st_uid, target.st.st_gid) != 0) ||
        ::fchmod(staging->fd(), target.st.st_mode & kKeptBits) != 0 || ::fsync(staging->fd()) != 0)
        return std::unexpected(osError(staging->name(), errno));

    if (::renameat2(parent, staging->name().c_str(), parent, target.name.c_str(),
                    RENAME_EXCHANGE) == 0) {
        // Installed: what follows cannot undo it, only be reported.
        if (::fsync(parent) != 0)
            warn("could not flush the exchange to disk", errno);
        // The old version now has the staging folder's name: it goes with it.
        if (!sameEntry(parent, staging->name(), target.st))
            staging->keep();  // not the old version: nothing to remove
        return {};
    } else if (errno != EINVAL) {
        return std::unexpected(osError("could not exchange " + target.path, errno));
    }

    // A file system without the exchange: two renames, the old version kept
    // aside until the new one is in place.
    auto backup = RootFolder::make(parent, kBackupPrefix);
    if (!backup)
        return std::unexpected(backup.error());
    if (::renameat(parent, target.name.c_str(), backup->fd(), "current_app") != 0)
        return std::unexpected(osError("could not move " + target.path + " aside", errno));
    if (::renameat(parent, staging->name().c_str(), parent, target.name.c_str()) != 0) {
        int err = errno;
        if (::renameat(backup->fd(), "current_app", parent, target.name.c_str()) != 0) {
            backup->keep();
            return fail(
                "could not install the update nor restore the previous version, left at " +
                std::string(target.path.substr(0, target.path.size() - target.name.size())) +
                backup->name() + "/current_app");
        }
        (void)::fsync(parent);
        return std::unexpected(osError("could not move the update into place", err));
    }
    staging->keep();  // it is the install now
    if (::fsync(parent) != 0)
        warn("could not flush the renames to disk", errno);
    return {};
}

// Exactly the verified bytes, in a file only root can reach, handed to
// dpkg; dpkg then replaces the files it owns, the folder included.
Status installDeb(const std::string& version, const std::string& signature) {
    auto package = verifiedPackage(version, signature, PackageKind::Deb);
    if (!package)
        return std::unexpected(package.error());
    if (auto ours = checkDebianPackage(*package, version, build::archName); !ours)
        return ours;
    auto found = lockedInstall();
    if (!found)
        return std::unexpected(found.error());
    if (!installedByDpkg(*found))
        return fail("refusing the Debian package: dpkg did not install " + found->path);

    auto held = RootFolder::make(found->parent.get(), kStagingPrefix);
    if (!held)
        return std::unexpected(held.error());
    constexpr const char* kHeldName = "velmora-ft.deb";
    UniqueFd file(::openat(held->fd(), kHeldName,
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return std::unexpected(osError(kHeldName, errno));
    for (std::size_t done = 0; done < package->size();) {
        ssize_t n = ::write(file.get(), package->data() + done, package->size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::unexpected(osError(kHeldName, n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0)
        return std::unexpected(osError(kHeldName, errno));
    // The path leads through root's folders only: the install's parent,
    // judged by findInstall, and the 0700 folder made here.
    const std::string parentPath = found->path.substr(0, found->path.size() - found->name.size());
    const std::string path = parentPath + held->name() + "/" + kHeldName;
    pid_t child = ::fork();
    if (child < 0)
        return std::unexpected(osError("could not start dpkg", errno));
    if (child == 0) {
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 ||
            ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
            ::_exit(127);
        const char* argv[] = {"dpkg", "--install", "--", path.c_str(), nullptr};
        const char* envp[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8", nullptr};
        ::execve("/usr/bin/dpkg", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(osError("dpkg", errno));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("dpkg could not install the package (" +
                    (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                       : "signal " + std::to_string(WTERMSIG(status))) +
                    ")");
    return {};
}

// Nothing the caller's terminal sends may stop or end this program while it
// holds the install's lock or stands between the two renames of the
// fall-back: the terminal's stop and interrupt signals are ignored for the
// whole run, and the program leaves the caller's session. A process that
// leads its group (run from a shell) cannot; it then waits for a child that
// can, ignoring the same signals.
int detachFromTerminal() {
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGQUIT, SIGHUP, SIGPIPE})
        ::signal(sig, SIG_IGN);
    if (::setsid() >= 0 || errno != EPERM)
        return -1;
    pid_t child = ::fork();
    if (child < 0) {
        warn("could not leave the terminal's session", errno);
        return -1;
    }
    if (child == 0) {
        (void)::setsid();
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc == 4 ? argv[1] : "";
    if (command != "install" && command != kDebInstallCommand) {
        fputs("usage: velmora-swap install|install-deb VERSION SIGNATURE < PACKAGE\n", stderr);
        return 2;
    }
    if (int waited = detachFromTerminal(); waited >= 0)
        return waited;  // the child did the work and said why it failed
    auto installed =
        command == "install" ? install(argv[2], argv[3]) : installDeb(argv[2], argv[3]);
    if (!installed) {
        fprintf(stderr, "velmora-swap: %s\n", installed.error().message.c_str());
        return 1;
    }
    return 0;
}
