#include "update/installer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "base/process.hpp"
#include "base/random.hpp"
#include "base/start_environment.hpp"
#include "update/debian_control.hpp"
#include "update/debian_package.hpp"
#include "update/package_unpack.hpp"
#include "update/privileged_move.hpp"
#include "update/test_kill_point.hpp"
#include "update/working_folders.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

Error osError(int err) {
    return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

bool isPermission(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

std::optional<dev_t> deviceOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_dev;
}

// Whether programs may run from the file system that holds `path`: the
// start-up check runs the staged program.
bool allowsPrograms(const fs::path& path) {
    struct statvfs vfs {};
    return ::statvfs(path.c_str(), &vfs) == 0 && !(vfs.f_flag & ST_NOEXEC);
}

// Made empty and private to the user before anything is written into it.
Result<fs::path> makeWorkingFolder(const fs::path& parent, const std::string& prefix) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto suffix = randomAlnum(6);
        if (!suffix)
            return std::unexpected(suffix.error());
        fs::path path = parent / (prefix + *suffix);
        if (::mkdir(path.c_str(), 0700) == 0)
            return path;
        if (errno != EEXIST)
            return std::unexpected(osError(errno));
    }
    return fail("could not create a working folder in " + parent.string());
}

// Removes the working folders however the installation ends.
struct WorkingFolders {
    std::vector<fs::path> paths;
    ~WorkingFolders() {
        for (const auto& p : paths) {
            std::error_code ec;
            fs::remove_all(p, ec);
            testKillPoint("cleanup");
        }
    }
};

// After a rename the folders that changed must reach the disk too, or a
// power cut could bring back a state no step of the installation made.
Status flushFolders(std::initializer_list<fs::path> folders) {
    for (const fs::path& folder : folders) {
        if (auto ok = flushFolder(folder); !ok)
            return ok;
    }
    return {};
}

std::optional<fs::path> rescue(const fs::path& bundle, const fs::path& backup,
                               const InstallEnvironment& env) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(bundle, ec)) || !fs::exists(fs::symlink_status(backup, ec))) {
        return std::nullopt;
    }
    for (const fs::path& folder : {bundle.parent_path(), env.homeDir}) {
        if (folder.empty())
            continue;
        fs::path destination = folder / rescueName(bundle);
        if (fs::exists(fs::symlink_status(destination, ec)))
            continue;
        if (env.rename(backup, destination) == 0) {
            (void)flushFolders({folder, backup.parent_path()});  // the failure is reported anyway
            return destination;
        }
    }
    return std::nullopt;
}

Error failedAndLeftAt(const fs::path& rescued) {
    return Error(
        "failed to install the update and to restore the previous app, which was left at " +
        rescued.string());
}

// The privileged step: the installed version's own helper, as root, gets the
// package bytes (a sealed file it reads through the descriptor it is handed)
// and the signature, and verifies, unpacks and exchanges by itself. False
// when the step ran and did not install; an error when it could not be run.
Result<bool> installAsAdministrator(std::span<const std::uint8_t> package,
                                    const InstallEnvironment& env) {
    // Whatever runs as root must be a file the user could not have written.
    if (auto trusted = checkPrivilegedHelper(env.swapProgram, env.helperOwner); !trusted)
        return std::unexpected(trusted.error());
    if (!env.privileged)
        return false;
    auto input = sealedPackageFile(package);
    if (!input)
        return std::unexpected(input.error());
    auto command =
        privilegedInstallCommand(env.swapProgram.string(), env.announcedVersion, env.signature);
    return env.privileged->run(command, input->get()).has_value();
}

}  // namespace

InstallEnvironment systemInstallEnvironment(shell::PrivilegedRunner& privileged,
                                            fs::path swapProgram) {
    InstallEnvironment env;
    std::error_code ec;
    env.tempDir = fs::temp_directory_path(ec);
    if (const char* home = startEnv("HOME"))
        env.homeDir = home;
    env.swapProgram = std::move(swapProgram);
    env.privileged = &privileged;
    env.lockFile = updateLockPath();
    // A folder of our own in the runtime folder, then in the cache folder.
    const char* runtime = startEnv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        env.checkFolders.push_back(fs::path(runtime) / "velmora-ft");
    const char* cache = startEnv("XDG_CACHE_HOME");
    if (cache && *cache == '/')
        env.checkFolders.push_back(fs::path(cache) / "velmora-ft");
    else if (!env.homeDir.empty())
        env.checkFolders.push_back(env.homeDir / ".cache" / "velmora-ft");
    env.exchange = [](const fs::path& a, const fs::path& b) {
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0
                                                                                           : errno;
    };
    env.rename = [](const fs::path& a, const fs::path& b) {
        return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
    };
    return env;
}

std::string rescueName(const fs::path& bundle) {
    fs::path name = bundle.filename();
    std::string stem = name.stem().string();
    std::string ext = name.extension().string();
    return stem + " (previous version)" + ext;
}

Status installPackage(std::span<const std::uint8_t> package, const fs::path& bundle,
                      const InstallEnvironment& env) {
    struct stat st {};
    if (::lstat(bundle.c_str(), &st) != 0)
        return std::unexpected(osError(errno));

    fs::path location;
    // Whether the staged tree can replace the bundle by a rename; otherwise
    // it serves only to verify the package before the privileged step.
    bool besideBundle = true;
    if (!env.tempDir.empty() && deviceOf(env.tempDir) == st.st_dev) {
        location = env.tempDir;
    } else if (deviceOf(bundle.parent_path()) == st.st_dev) {
        location = bundle.parent_path();
        // A folder the user cannot write to (a system-wide install, the
        // temporary folder a file system of its own): only the privileged
        // step can install, and the user stages wherever it can.
        if (::access(location.c_str(), W_OK) != 0 && isPermission(errno) && !env.tempDir.empty()) {
            location = env.tempDir;
            besideBundle = false;
        }
    } else {
        return fail("temp directory is not on the same mount point as the app");
    }

    // The start-up check runs the staged program: a temporary folder on a
    // noexec mount (common hardening) would refuse every update. Beside the
    // bundle the staging moves to the bundle's own folder; a staging that
    // only serves the check moves to a folder of the user's own.
    if (env.checkStaged && !allowsPrograms(location)) {
        const fs::path noexec = location;
        if (besideBundle && location != bundle.parent_path() &&
            deviceOf(bundle.parent_path()) == st.st_dev &&
            ::access(bundle.parent_path().c_str(), W_OK) == 0 &&
            allowsPrograms(bundle.parent_path())) {
            location = bundle.parent_path();
        } else if (!besideBundle) {
            location.clear();
            for (const fs::path& folder : env.checkFolders) {
                std::error_code ec;
                fs::create_directories(folder, ec);
                if (!ec && ::chmod(folder.c_str(), 0700) == 0 && allowsPrograms(folder)) {
                    location = folder;
                    break;
                }
            }
        }
        if (location.empty() || location == noexec)
            return fail("cannot run the new version's start-up check: " + noexec.string() +
                        " does not let programs run (mounted noexec), and no folder of the "
                        "user's runtime or cache folder does either");
    }

    auto lock = UpdateLock::take(env.lockFile);
    if (!lock)
        return std::unexpected(lock.error());
    std::vector<fs::path> leftoverFolders{env.tempDir, bundle.parent_path()};
    leftoverFolders.insert(leftoverFolders.end(), env.checkFolders.begin(), env.checkFolders.end());
    removeLeftovers(leftoverFolders, ::geteuid());

    WorkingFolders folders;
    auto backupFolder = makeWorkingFolder(location, std::string(kBackupPrefix));
    if (!backupFolder)
        return std::unexpected(backupFolder.error());
    folders.paths.push_back(*backupFolder);
    auto staging = makeWorkingFolder(location, std::string(kStagingPrefix));
    if (!staging)
        return std::unexpected(staging.error());
    folders.paths.push_back(*staging);
    fs::path backup = *backupFolder / "current_app";

    if (auto unpacked = unpackPackage(package, *staging, env.limits); !unpacked)
        return std::unexpected(unpacked.error());
    if (::chmod(staging->c_str(), 0755) != 0)
        return std::unexpected(osError(errno));
    // The user's staged tree is verified: the package unpacked whole, within
    // the caps and the link rules, and its program starts here. The
    // privileged step below never takes this tree; it gets the package
    // itself, and the check has run before anyone is asked for a password.
    // The check only reads what the unpacking left in the page cache, so it
    // runs while the flush writes the same tree out: the update waits for the
    // longer of the two, not for both.
    Status flushed;
    Status checked;
    {
        auto flush = [&] { flushed = flushTree(*staging, env.flush); };
        std::thread flusher;
        if (besideBundle) {
            try {
                flusher = std::thread(flush);
            } catch (const std::system_error&) {
                flush();  // no thread to be had: one after the other
            }
        }
        struct JoinAtEnd {
            std::thread& thread;
            ~JoinAtEnd() {
                if (thread.joinable())
                    thread.join();
            }
        } joinAtEnd{flusher};
        if (env.checkStaged)
            checked = env.checkStaged(*staging);
    }
    // A release that cannot start is the finding that matters even when the
    // disk failed too.
    if (!checked)
        return checked;
    if (!flushed)
        return flushed;
    testKillPoint("flushed");

    // Where the user cannot rename, only the privileged step can install.
    bool needPrivilege = !besideBundle;
    std::optional<Error> renameError;
    if (besideBundle) {
        int swap = env.exchange(*staging, bundle);
        if (swap == 0) {
            testKillPoint("exchanged");
            // Exchanged: the old bundle now sits in the staging folder.
            if (auto flushed = flushFolders({bundle.parent_path(), location}); !flushed)
                return flushed;
        } else if (isPermission(swap)) {
            needPrivilege = true;
        } else {
            int first = env.rename(bundle, backup);
            if (first != 0) {
                if (isPermission(first)) {
                    needPrivilege = true;
                } else {
                    renameError = osError(first);
                }
            } else if (int second = env.rename(*staging, bundle); second != 0) {
                (void)env.rename(backup, bundle);
                (void)flushFolders({bundle.parent_path(), *backupFolder});
                if (isPermission(second)) {
                    needPrivilege = true;
                } else {
                    renameError = osError(second);
                }
            } else if (auto flushed = flushFolders({bundle.parent_path(), *backupFolder, location});
                       !flushed) {
                return flushed;
            }
        }
    }

    if (needPrivilege) {
        // Whatever must hold of the user's staged tree before anyone is
        // asked for a password is checked here, before this step.
        auto trusted = installAsAdministrator(package, env);
        bool moved = trusted.has_value() && *trusted;
        if (!moved) {
            if (auto rescued = rescue(bundle, backup, env)) {
                return std::unexpected(failedAndLeftAt(*rescued));
            }
            if (!trusted)
                return std::unexpected(trusted.error());
            return fail("Failed to move the new app into place");
        }
    } else if (renameError) {
        if (auto rescued = rescue(bundle, backup, env))
            return std::unexpected(failedAndLeftAt(*rescued));
        return std::unexpected(*renameError);
    }

    // Refreshes the bundle's modification time; its outcome does not matter.
    (void)runAndWait({"touch", bundle.string()});
    return {};
}

Status installDebianPackage(std::span<const std::uint8_t> package, std::string_view arch,
                            const InstallEnvironment& env) {
    if (auto ours = checkDebianPackage(package, env.announcedVersion, arch); !ours)
        return ours;
    auto parts = readDebianPackage(package);
    if (!parts)
        return std::unexpected(parts.error());
    auto lock = UpdateLock::take(env.lockFile);
    if (!lock)
        return std::unexpected(lock.error());
    removeLeftovers({env.tempDir}, ::geteuid());
    // The files dpkg would install, unpacked privately only to run the new
    // program's start-up check before anyone is asked for a password.
    WorkingFolders folders;
    auto staging = makeWorkingFolder(env.tempDir, std::string(kStagingPrefix));
    if (!staging)
        return std::unexpected(staging.error());
    folders.paths.push_back(*staging);
    if (auto unpacked = unpackPackage(parts->data, *staging, env.limits); !unpacked)
        return std::unexpected(unpacked.error());
    if (env.checkStaged) {
        if (auto checked = env.checkStaged(*staging / kDebianProgramFolder); !checked)
            return checked;
    }
    if (auto trusted = checkPrivilegedHelper(env.swapProgram, env.helperOwner); !trusted)
        return trusted;
    if (!env.privileged)
        return fail("no privileged step to hand the package to dpkg");
    auto input = sealedPackageFile(package);
    if (!input)
        return std::unexpected(input.error());
    return env.privileged->run(
        privilegedInstallCommand(env.swapProgram.string(), env.announcedVersion, env.signature,
                                 kDebInstallCommand),
        input->get());
}

}  // namespace velmora::update
