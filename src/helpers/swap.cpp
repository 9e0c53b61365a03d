// velmora-swap STAGED INSTALLED: run with administrator rights by the
// installer's privileged step. Makes the staged tree the installed folder's
// own (owner, group, modes; nothing writable by group or others), checks it,
// puts it on disk, then exchanges the two paths in one atomic rename. Prints
// "swapped"; "failed" when the file system cannot exchange (the tree is
// then ready for plain renames); "refused" when the staged tree is not one
// an update may install, with the reason on standard error.
//
// The staged tree was written by the user who ran the update. Its folders
// are taken over first, top down, so no path leads into it for that user any
// more; each file is then replaced by a copy made here, so a descriptor the
// user kept open on a staged file writes to nothing that gets installed.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

constexpr mode_t kKeptBits = 0755;  // no set-id bits, nothing writable but by the owner
constexpr int kMaxDepth = 256;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
};

struct Refusal {
    std::string why;
};

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw Refusal{path + ": " + why};
}

[[noreturn]] void refuseErrno(const std::string& path) {
    refuse(path, std::strerror(errno));
}

// A link's target, seen from a folder `depth` levels below the top, must
// stay inside the tree.
bool staysInside(const std::string& target, int depth) {
    if (target.empty() || target[0] == '/')
        return false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t slash = target.find('/', start);
        std::string part =
            target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

class Adopter {
  public:
    Adopter(uid_t uid, gid_t gid, uid_t stagedBy, int top)
        : uid_(uid), gid_(gid), stagedBy_(stagedBy), top_(top) {}

    void adopt(int dir, const std::string& rel, int depth) {
        if (depth > kMaxDepth)
            refuse(rel, "folders nested too deep");
        eachEntry(
            dir, rel, [&](const std::string& name, const std::string& path, const struct stat& st) {
                if (st.st_uid != stagedBy_ && st.st_uid != uid_)
                    refuse(path, "owned by another user");
                if (S_ISDIR(st.st_mode)) {
                    Fd sub(
                        openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    if (sub.fd < 0 || fchown(sub.fd, uid_, gid_) != 0 ||
                        fchmod(sub.fd, st.st_mode & kKeptBits) != 0)
                        refuseErrno(path);
                    adopt(sub.fd, path, depth + 1);
                } else if (S_ISREG(st.st_mode)) {
                    replaceWithCopy(dir, name, path, st);
                } else if (S_ISLNK(st.st_mode)) {
                    checkLink(dir, name, path, depth);
                    if (fchownat(dir, name.c_str(), uid_, gid_, AT_SYMLINK_NOFOLLOW) != 0)
                        refuseErrno(path);
                } else {
                    refuse(path, "neither a file, a folder nor a link");
                }
            });
        if (fsync(dir) != 0)
            refuseErrno(rel.empty() ? "." : rel);
    }

    // After the take-over nobody else can change the tree: check it as it
    // will be installed.
    void check(int dir, const std::string& rel, int depth) {
        eachEntry(
            dir, rel, [&](const std::string& name, const std::string& path, const struct stat& st) {
                if (st.st_uid != uid_ || st.st_gid != gid_)
                    refuse(path, "not owned as the installed folder is");
                if (!S_ISLNK(st.st_mode) && (st.st_mode & 07777 & ~kKeptBits))
                    refuse(path, "writable by others or set-id");
                if (S_ISDIR(st.st_mode)) {
                    Fd sub(
                        openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    if (sub.fd < 0)
                        refuseErrno(path);
                    check(sub.fd, path, depth + 1);
                } else if (S_ISLNK(st.st_mode)) {
                    checkLink(dir, name, path, depth);
                } else if (!S_ISREG(st.st_mode)) {
                    refuse(path, "neither a file, a folder nor a link");
                }
            });
    }

  private:
    // Calls visit(name, path, lstat) for every entry of the folder but "."
    // and "..", refusing the tree on any error of the listing itself.
    template <typename Visit>
    void eachEntry(int dir, const std::string& rel, Visit visit) {
        DIR* listing = fdopendir(dup(dir));
        if (!listing)
            refuseErrno(rel);
        struct Closer {
            DIR* d;
            ~Closer() { closedir(d); }
        } closer{listing};
        for (;;) {
            errno = 0;
            dirent* e = readdir(listing);
            if (!e) {
                if (errno)
                    refuseErrno(rel);
                return;
            }
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string path = rel.empty() ? name : rel + "/" + name;
            struct stat st {};
            if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                refuseErrno(path);
            visit(name, path, st);
        }
    }

    void checkLink(int dir, const std::string& name, const std::string& path, int depth) {
        char target[4097];
        ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target - 1);
        if (n < 0)
            refuseErrno(path);
        target[n] = '\0';
        if (!staysInside(target, depth))
            refuse(path, "a link leading out of the tree");
    }

    void replaceWithCopy(int dir, const std::string& name, const std::string& path,
                         const struct stat& seen) {
        static const char* kTemp = ".velmora-swap-copy";
        unlinkat(dir, kTemp, 0);
        auto same = copies_.find({seen.st_dev, seen.st_ino});
        if (same != copies_.end()) {
            // Another name of a file already copied: keep them one file.
            if (linkat(top_, same->second.c_str(), dir, kTemp, 0) != 0)
                refuseErrno(path);
        } else {
            Fd in(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st {};
            if (in.fd < 0 || fstat(in.fd, &st) != 0)
                refuseErrno(path);
            if (!S_ISREG(st.st_mode) || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev)
                refuse(path, "changed while it was being installed");
            Fd out(openat(dir, kTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (out.fd < 0)
                refuseErrno(path);
            char buffer[1 << 16];
            for (;;) {
                ssize_t n = read(in.fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    refuseErrno(path);
                if (n == 0)
                    break;
                for (ssize_t done = 0; done < n;) {
                    ssize_t w = write(out.fd, buffer + done, n - done);
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0)
                        refuseErrno(path);
                    done += w;
                }
            }
            if (fchown(out.fd, uid_, gid_) != 0 || fchmod(out.fd, st.st_mode & kKeptBits) != 0)
                refuseErrno(path);
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            (void)futimens(out.fd, times);  // the package's times; cosmetic
            if (fsync(out.fd) != 0)
                refuseErrno(path);
            copies_[{seen.st_dev, seen.st_ino}] = path;
        }
        if (renameat(dir, kTemp, dir, name.c_str()) != 0)
            refuseErrno(path);
    }

    uid_t uid_;
    gid_t gid_;
    uid_t stagedBy_;
    int top_;
    std::map<std::pair<dev_t, ino_t>, std::string> copies_;
};

std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool flushFolder(const std::string& path) {
    Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.fd >= 0 && fsync(fd.fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: velmora-swap STAGED INSTALLED\n", stderr);
        return 2;
    }
    std::string staged = argv[1], installed = argv[2];
    try {
        struct stat target {};
        if (lstat(installed.c_str(), &target) != 0)
            refuseErrno(installed);
        if (!S_ISDIR(target.st_mode))
            refuse(installed, "not a folder");
        Fd top(open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (top.fd < 0 || fstat(top.fd, &st) != 0)
            refuseErrno(staged);
        // The top first: from now on no path leads into the tree for the
        // user who staged it.
        if (fchown(top.fd, target.st_uid, target.st_gid) != 0 || fchmod(top.fd, 0700) != 0)
            refuseErrno(staged);
        Adopter adopter(target.st_uid, target.st_gid, st.st_uid, top.fd);
        adopter.adopt(top.fd, "", 0);
        adopter.check(top.fd, "", 0);
        if (fchmod(top.fd, target.st_mode & kKeptBits) != 0 || fsync(top.fd) != 0)
            refuseErrno(staged);
        struct stat again {};
        if (lstat(staged.c_str(), &again) != 0 || again.st_ino != st.st_ino ||
            again.st_dev != st.st_dev)
            refuse(staged, "moved while it was being installed");
    } catch (const Refusal& r) {
        fprintf(stderr, "velmora-swap: %s\n", r.why.c_str());
        puts("refused");
        return 1;
    }
    bool ok =
        renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0;
    if (ok && !(flushFolder(parentOf(installed)) && flushFolder(parentOf(staged)))) {
        fputs("velmora-swap: could not flush the exchange to disk\n", stderr);
    }
    puts(ok ? "swapped" : "failed");
    return 0;
}
