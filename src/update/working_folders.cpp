/*
 * Handles the file-system safeguards around an update: a lock that admits one installer at a time,
 * the removal of leftover working folders, and the test a file must pass before it is run with
 * administrator rights. The lock and the helper test report their failures to the caller, while
 * removeLeftovers skips whatever it cannot read or delete. bundleTypeOf uses the helper test too,
 * for its marker file.
 */
#include "update/working_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/start_environment.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool isWorkingFolderName(std::string_view name) {
    for (std::string_view prefix : {kBackupPrefix, kStagingPrefix}) {
        // The length must match exactly, so a prefix followed by "a1B2c3" is accepted, but not one
        // followed by "a1B2c" or "a1B2c3x". This matters because removeLeftovers deletes what
        // matches.
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
            std::string_view suffix = name.substr(prefix.size());
            bool ok = true;
            for (char c : suffix)
                ok = ok && isAlnum(c);
            return ok;
        }
    }
    return false;
}

Result<UpdateLock> UpdateLock::take(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // A failure to create the folder shows up here as a failed open. O_NOFOLLOW refuses a symbolic
    // link in the lock file's place, and O_CLOEXEC keeps programs started later from inheriting
    // the descriptor and holding the lock on.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return fail("could not open the update lock \"" + file.string() +
                    "\": " + std::strerror(errno));
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return fail("another update is being installed (lock \"" + file.string() + "\")");
        return fail("could not take the update lock \"" + file.string() +
                    "\": " + std::strerror(errno));
    }
    // The lock lasts as long as this descriptor is open, so the caller must keep the UpdateLock
    // until the install is done. The file itself stays on disk.
    return UpdateLock(std::move(fd));
}

fs::path updateLockPath() {
    const char* runtime = startEnv("XDG_RUNTIME_DIR");
    // A relative or empty value is passed over for the next choice. Processes exclude each other
    // only if they arrive at the same path, so they need the same values here.
    if (runtime && *runtime == '/')
        return fs::path(runtime) / "velmora-ft-update.lock";
    const char* cache = startEnv("XDG_CACHE_HOME");
    if (cache && *cache == '/')
        return fs::path(cache) / "velmora-ft" / "update.lock";
    const char* home = startEnv("HOME");
    return fs::path(home && *home ? home : "/") / ".cache" / "velmora-ft" / "update.lock";
}

void removeLeftovers(const std::vector<fs::path>& folders, uid_t owner) {
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec)
            continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            const fs::path& path = it->path();
            if (!isWorkingFolderName(path.filename().string()))
                continue;
            struct stat st {};
            // lstat does not follow links, so a symbolic link with a matching name is left alone,
            // as is a folder of another user.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner)
                continue;
            std::error_code removeError;
            fs::remove_all(path, removeError);
        }
    }
}

Status checkPrivilegedHelper(const fs::path& helper, uid_t owner) {
    auto refuse = [&](const std::string& why) {
        return fail("refusing to run \"" + helper.string() +
                    "\" with administrator rights: " + why);
    };
    // The walk below ends at the root, which only an absolute path leads to.
    if (!helper.is_absolute())
        return refuse("not an absolute path");
    struct stat st {};
    // A symbolic link is examined as itself and then refused as not being a regular file.
    if (::lstat(helper.c_str(), &st) != 0)
        return refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return refuse("not a regular file");
    if (st.st_uid != owner)
        return refuse("owned by user " + std::to_string(st.st_uid));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return refuse("writable by others");
    // Each folder on the way: nobody but root or the owner may swap an entry,
    // unless the sticky bit keeps others to their own entries.
    for (fs::path dir = helper.parent_path();; dir = dir.parent_path()) {
        if (::lstat(dir.c_str(), &st) != 0)
            return refuse(std::strerror(errno));
        if (!S_ISDIR(st.st_mode))
            return refuse("\"" + dir.string() + "\" is not a folder");
        if (st.st_uid != owner && st.st_uid != 0)
            return refuse("\"" + dir.string() + "\" is owned by user " + std::to_string(st.st_uid));
        // A folder with mode 1777 passes because of its sticky bit; one with mode 0775 is refused.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
            return refuse("\"" + dir.string() + "\" is writable by others");
        // The root is its own parent, so the loop ends here after the root has been checked like
        // the other folders.
        if (dir == dir.parent_path())
            break;
    }
    return {};
}

}  // namespace velmora::update
