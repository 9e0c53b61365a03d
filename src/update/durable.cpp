/*
 * Forces a staged tree or a single folder to disk and reports the first failure with the path it
 * concerns. The per-file way walks the tree depth first in syncEach, working from open folder
 * descriptors instead of full paths; the whole-file-system way needs one call on the root. The
 * path text carried along serves only the error messages.
 */
#include "update/durable.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

Error flushError(const std::string& what, int err) {
    return Error("could not flush \"" + what + "\" to disk: " + std::strerror(err));
}

// Folders are synced after their contents, so a folder on disk never names
// an entry whose data is not.
Status syncEach(int dirFd, const std::string& shown, int depth) {
    // The root is depth 0. Every level keeps descriptors open until its subfolders are done, so
    // the limit bounds those as well as the stack.
    if (depth > 256)
        return fail("could not flush \"" + shown + "\" to disk: folders nested too deep");
    // closedir closes the descriptor it was given. The copy takes that, and dirFd stays usable for
    // the calls below and for the caller.
    int copy = ::dup(dirFd);
    if (copy < 0)
        return std::unexpected(flushError(shown, errno));
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        // Saved first, since close may overwrite errno.
        int err = errno;
        ::close(copy);
        return std::unexpected(flushError(shown, err));
    }
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{dir};
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // must be zero before each call.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0)
                return std::unexpected(flushError(shown, errno));
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(flushError(shown + "/" + e->d_name, errno));
        // A symbolic link is held by its folder's data; nothing to open.
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            continue;
        // If the entry became a link after fstatat, the open fails instead of following it.
        int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
        UniqueFd fd(::openat(dirFd, e->d_name, flags));
        if (!fd)
            return std::unexpected(flushError(shown + "/" + e->d_name, errno));
        if (S_ISDIR(st.st_mode)) {
            if (auto ok = syncEach(fd.get(), shown + "/" + e->d_name, depth + 1); !ok)
                return ok;
        } else if (::fsync(fd.get()) != 0) {
            return std::unexpected(flushError(shown + "/" + e->d_name, errno));
        }
    }
    if (::fsync(dirFd) != 0)
        return std::unexpected(flushError(shown, errno));
    return {};
}

}  // namespace

Status flushTree(const fs::path& root, FlushMode mode) {
    if (mode == FlushMode::None)
        return {};
    // A root that is itself a symbolic link is refused.
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return std::unexpected(flushError(root.string(), errno));
    if (mode == FlushMode::FileSystem) {
        // Since Linux 5.8 syncfs reports write-back errors of the file system.
        if (::syncfs(fd.get()) != 0)
            return std::unexpected(flushError(root.string(), errno));
        return {};
    }
    return syncEach(fd.get(), root.string(), 0);
}

Status flushTreeAt(int root, const std::string& shown) {
    return syncEach(root, shown, 0);
}

Status flushFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        return std::unexpected(flushError(folder.string(), errno));
    return {};
}

}  // namespace velmora::update
