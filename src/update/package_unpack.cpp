/*
 * Unpacks a gzip-compressed tar held in memory into an existing folder, reading it twice. The
 * first pass, surveyPackage, counts entries and bytes against the caps and builds a PackageTree,
 * so the whole package is judged before anything is written. unpackPackageAt then checks the free
 * space, opens the same bytes again and passes each entry through the same countEntry and
 * placementOf to a TreeWriter, whose finish must run after the last entry. An error in the second
 * pass returns at once and leaves what was written so far in place.
 */
#include "update/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/unique_fd.hpp"
#include "update/package_tree.hpp"
#include "update/test_kill_point.hpp"

namespace velmora::update {
namespace {

// Frees the reader on every return path, so the error returns need no cleanup of their own.
struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;

// The path without its first component, or nothing for the top folder itself.
std::optional<std::string> dropFirstComponent(std::string_view path) {
    // "app/bin/x" and "./app/bin/x" both give "bin/x", while "app" and "app/" give nothing. The
    // dropped name is not compared between entries, so "a/x" and "b/x" both become "x" and the
    // tree refuses the second.
    while (path.starts_with("./"))
        path.remove_prefix(2);
    auto slash = path.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = path.substr(slash + 1);
    while (rest.starts_with("/"))
        rest.remove_prefix(1);
    if (rest.empty())
        return std::nullopt;
    return std::string(rest);
}

Error refuse(std::string_view path, std::string_view why) {
    return Error("refusing to unpack \"" + std::string(path) + "\": " + std::string(why));
}

Error archiveError(archive* a) {
    // libarchive may have no text for an error, and building a string from null is undefined
    // behaviour.
    const char* text = archive_error_string(a);
    return Error(text ? text : "archive error");
}

Error osError(std::string_view verb, std::string_view path, int err) {
    return Error("could not " + std::string(verb) + " \"" + std::string(path) +
                 "\": " + std::strerror(err));
}

// Enables only gzip and tar. The reader works directly on `package`, so those bytes must outlive
// it. It runs forward only, which is why each pass opens its own.
Result<Reader> openPackage(std::span<const std::uint8_t> package) {
    Reader reader(archive_read_new());
    if (!reader)
        return fail("out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
        const char* text = archive_error_string(reader.get());
        return fail(text ? text : "unreadable package");
    }
    return reader;
}

std::uint64_t pathBytes(const char* text) {
    return text ? std::strlen(text) : 0;
}

// A hard link shares the bytes of a file already counted, so its size must not count again.
bool isDataFile(archive_entry* entry) {
    return archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
}

// Counts one entry against the caps; the same rule in both passes. A sparse
// file counts at its full size, holes included.
Status countEntry(archive_entry* entry, const UnpackLimits& limits, UnpackSummary& summary) {
    // Counting comes before the comparison, so exactly maxEntries entries pass. Entries that
    // placementOf later drops are counted as well.
    if (++summary.entries > limits.maxEntries) {
        return fail("refusing the package: it holds more than " +
                    std::to_string(limits.maxEntries) + " entries, the cap on entries");
    }
    // Measures the paths as the archive spells them, before the first component is dropped.
    std::uint64_t longest = std::max({pathBytes(archive_entry_pathname(entry)),
                                      pathBytes(archive_entry_hardlink(entry)),
                                      pathBytes(archive_entry_symlink(entry))});
    if (longest > limits.maxPathBytes) {
        return fail("refusing the package: it holds a path longer than " +
                    std::to_string(limits.maxPathBytes) + " bytes, the cap on one path");
    }
    if (isDataFile(entry)) {
        la_int64_t size = archive_entry_size(entry);
        if (size < 0)
            return fail("refusing the package: an entry has a negative size");
        // Comparing with what is left avoids an overflow in the sum, and the subtraction cannot
        // wrap because totalBytes is kept within the cap. With a cap of 100 and 70 counted, a size
        // of 30 passes and 31 is refused.
        if (static_cast<std::uint64_t>(size) > limits.maxTotalBytes - summary.totalBytes) {
            return fail("refusing the package: it unpacks to more than " +
                        std::to_string(limits.maxTotalBytes) + " bytes, the cap on total size");
        }
        summary.totalBytes += static_cast<std::uint64_t>(size);
    }
    return {};
}

// What becomes of one entry: where it goes below the top folder, or nothing
// (the top folder itself, device files, FIFOs and sockets, which have no
// place in an application).
struct Placement {
    std::string path;
    mode_t type = 0;
    std::string hardlink;  // its target below the top folder
};

// Has three outcomes: an error refuses the package, an empty optional skips the entry, and a
// Placement is to be written. A ".." in the path is left for PackageTree to refuse.
Result<std::optional<Placement>> placementOf(archive_entry* entry) {
    std::string original = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // Must come before the first component is dropped: "/app/x" would otherwise lose its empty
    // first component and land as "app/x".
    if (original.starts_with("/"))
        return std::unexpected(refuse(original, "absolute path"));
    auto rest = dropFirstComponent(original);
    if (!rest)
        return std::nullopt;
    Placement out{*rest, archive_entry_filetype(entry), {}};
    // A hard link names its target from the archive's root, so the target loses its first
    // component just as the path does: "app/lib/a" becomes "lib/a".
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        auto target = dropFirstComponent(hardlink);
        if (!target || std::string_view(hardlink).starts_with("/"))
            return std::unexpected(refuse(original, "hard link to outside the package"));
        out.hardlink = *target;
        // Set whatever type the header gives, so that a hard link is not dropped by the type
        // filter below.
        out.type = AE_IFREG;
    } else if (out.type != AE_IFREG && out.type != AE_IFDIR && out.type != AE_IFLNK) {
        return std::nullopt;
    }
    return out;
}

Status addToTree(PackageTree& tree, const Placement& p, archive_entry* entry) {
    // Tested first, because a hard link also carries the type of a regular file.
    if (!p.hardlink.empty())
        return tree.addHardLink(p.path, p.hardlink);
    if (p.type == AE_IFDIR)
        return tree.addFolder(p.path);
    if (p.type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        // A missing target becomes an empty one, which addSymlink refuses.
        return tree.addSymlink(p.path, target ? target : "");
    }
    return tree.addFile(p.path);
}

// Writes entries below a folder it holds open. Every step is taken from a
// descriptor, component by component, never following a link: what lands
// in the tree is what the package says, wherever the tree itself sits.
class TreeWriter {
  public:
    // Borrows both the descriptor and the options: they must outlive the writer, and the writer
    // does not close `top`.
    TreeWriter(int top, const UnpackOptions& options) : top_(top), options_(options) {}

    Status write(archive* reader, archive_entry* entry, const Placement& p) {
        auto parts = pathComponents(p.path);
        // Needs at least one component, or size() - 1 would wrap. The survey ensures this, since
        // PackageTree refuses a path with no name.
        auto parent = openFolder(parts, parts.size() - 1, p.path);
        if (!parent)
            return std::unexpected(parent.error());
        const char* name = parts.back().c_str();
        if (!p.hardlink.empty())
            return hardLink(parent->get(), name, p);
        switch (p.type) {
            case AE_IFDIR:
                return folder(parent->get(), name, entry, p.path);
            case AE_IFLNK:
                return symlink(parent->get(), name, entry, p.path);
            default:
                return file(reader, parent->get(), name, entry, p.path);
        }
    }

    // Folders get their modes and times last, deepest first, so a folder the
    // package makes read-only can still be filled.
    Status finish() {
        // A parent's components are a prefix of its child's and therefore compare smaller, so
        // descending order finishes {"a", "b"} before {"a"}. The other way round, a mode without
        // search permission on "a" could bar the way to "b". The stable sort keeps repeated
        // entries for one folder in package order, so the last one's mode wins.
        std::stable_sort(folders_.begin(), folders_.end(),
                         [](const auto& a, const auto& b) { return a.parts > b.parts; });
        for (const auto& f : folders_) {
            // Opened again by path, so that no descriptor has to stay open for each folder while
            // the package is unpacked.
            auto fd = openFolder(f.parts, f.parts.size(), f.shown);
            if (!fd)
                return std::unexpected(fd.error());
            if (auto owned = own(fd->get(), f.shown); !owned)
                return owned;
            if (::fchmod(fd->get(), f.mode & options_.keptModeBits) != 0)
                return std::unexpected(osError("finish", f.shown, errno));
            if (f.times)
                (void)::futimens(fd->get(), f.times->data());  // the package's times; cosmetic
        }
        return {};
    }

  private:
    using Times = std::array<struct timespec, 2>;
    // What finish needs for a folder that has an entry of its own. Folders made only because a
    // path ran through them are not recorded and keep the mode they were created with.
    struct Folder {
        std::vector<std::string> parts;
        std::string shown;
        mode_t mode;
        std::optional<Times> times;
    };

    static std::optional<Times> timesOf(archive_entry* entry) {
        // Without a modification time, nothing is set and the file keeps the times the system gave
        // it.
        if (!archive_entry_mtime_is_set(entry))
            return std::nullopt;
        Times t{};
        // futimens and utimensat take the access time at index 0 and the modification time at
        // index 1. A missing access time falls back to the modification time.
        t[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
        t[0] = archive_entry_atime_is_set(entry)
                   ? timespec{archive_entry_atime(entry), archive_entry_atime_nsec(entry)}
                   : t[1];
        return t;
    }

    // The folder made of the first `count` components, made where missing.
    Result<UniqueFd> openFolder(const std::vector<std::string>& parts, std::size_t count,
                                const std::string& shown) {
        // Works on a duplicate, because the UniqueFd closes what it holds and top_ belongs to the
        // caller. With a count of 0, this duplicate is the result.
        UniqueFd at(::dup(top_));
        if (!at)
            return std::unexpected(osError("create", shown, errno));
        for (std::size_t i = 0; i < count; ++i) {
            const char* name = parts[i].c_str();
            // O_NOFOLLOW guards only the last component of a path, which is why each name is
            // opened on its own from the folder before it.
            int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            UniqueFd next(::openat(at.get(), name, flags));
            if (!next && errno == ENOENT) {
                // EEXIST means the name appeared after the first open. That is no error yet: the
                // second open, with the same flags, decides whether it is a real folder.
                if (::mkdirat(at.get(), name, 0755) != 0 && errno != EEXIST)
                    return std::unexpected(osError("create", shown, errno));
                next = UniqueFd(::openat(at.get(), name, flags));
                if (next) {
                    if (auto owned = own(next.get(), shown); !owned)
                        return std::unexpected(owned.error());
                }
            }
            if (!next) {
                // Opening a symbolic link with both O_NOFOLLOW and O_DIRECTORY may report either
                // of these errors, depending on the system.
                if (errno == ELOOP || errno == ENOTDIR)
                    return std::unexpected(refuse(shown, "placed through a symbolic link"));
                return std::unexpected(osError("create", shown, errno));
            }
            at = std::move(next);
        }
        return at;
    }

    Status own(int fd, const std::string& shown) {
        // Without an owner in the options, everything keeps the owner it was created with.
        if (options_.owner && ::fchown(fd, options_.owner->uid, options_.owner->gid) != 0)
            return std::unexpected(osError("create", shown, errno));
        return {};
    }

    Status folder(int parent, const char* name, archive_entry* entry, const std::string& shown) {
        // Mode 0700 lets the unpacking user fill the folder whatever mode the package asks for;
        // finish sets the final one.
        if (::mkdirat(parent, name, 0700) != 0) {
            struct stat st {};
            // The folder may be there already, for instance because "a/b" came before "a" and
            // openFolder made it. It is accepted only if it is a real folder, and the stat does
            // not follow a link.
            if (errno != EEXIST || ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(st.st_mode))
                return std::unexpected(osError("create", shown, EEXIST));
        }
        // Recorded for a folder that already existed too, so that it still gets the mode and times
        // of its entry.
        folders_.push_back(
            {pathComponents(shown), shown, archive_entry_perm(entry), timesOf(entry)});
        return {};
    }

    Status symlink(int parent, const char* name, archive_entry* entry, const std::string& shown) {
        const char* target = archive_entry_symlink(entry);
        // The target text is stored as it stands and not resolved here; the survey has already
        // judged where it leads.
        if (!target || ::symlinkat(target, parent, name) != 0)
            return std::unexpected(osError("create", shown, target ? errno : EINVAL));
        // AT_SYMLINK_NOFOLLOW changes the link itself; without it, the owner of whatever it points
        // to would change.
        if (options_.owner && ::fchownat(parent, name, options_.owner->uid, options_.owner->gid,
                                         AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(osError("create", shown, errno));
        if (auto times = timesOf(entry))
            (void)::utimensat(parent, name, times->data(), AT_SYMLINK_NOFOLLOW);  // cosmetic
        return {};
    }

    Status hardLink(int parent, const char* name, const Placement& p) {
        auto parts = pathComponents(p.hardlink);
        // The target's folder is opened component by component like any other, so no link is
        // followed on the way. The file itself is already on disk, because the survey accepts only
        // a target that came earlier in the package.
        auto from = openFolder(parts, parts.size() - 1, p.path);
        if (!from)
            return std::unexpected(from.error());
        // Owner, mode and times belong to the file both names share, so nothing is left to set
        // here.
        if (::linkat(from->get(), parts.back().c_str(), parent, name, 0) != 0)
            return std::unexpected(osError("create", p.path, errno));
        return {};
    }

    // Copies one file's data, counting what was handed to the disk: a short
    // write must not be papered over by a hole.
    Status file(archive* reader, int parent, const char* name, archive_entry* entry,
                const std::string& shown) {
        // O_EXCL makes the call fail if the name exists in any form, so no existing file is
        // overwritten. Mode 0600 keeps other users out until the content is complete.
        UniqueFd out(
            ::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out)
            return std::unexpected(osError("create", shown, errno));
        if (auto owned = own(out.get(), shown); !owned)
            return owned;
        const la_int64_t size = archive_entry_size(entry);
        std::uint64_t written = 0;
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        int rc;
        // Each block brings its own offset, and a gap between two blocks is a hole that is never
        // written. For a size of 10, a block of 4 bytes at offset 8 would end at 12 and is
        // refused.
        while ((rc = archive_read_data_block(reader, &block, &length, &offset)) == ARCHIVE_OK) {
            // The caps were counted from the headers: data past the size is refused.
            if (offset < 0 ||
                static_cast<std::uint64_t>(offset) + length > static_cast<std::uint64_t>(size))
                return std::unexpected(refuse(shown, "data beyond its size"));
            const char* bytes = static_cast<const char*>(block);
            // pwrite may take fewer bytes than offered, so the loop goes on from where it stopped.
            // A result of 0 becomes an I/O error, as retrying it could loop forever.
            for (size_t done = 0; done < length;) {
                ssize_t n = ::pwrite(out.get(), bytes + done, length - done,
                                     static_cast<off_t>(offset + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return std::unexpected(osError("write", shown, n < 0 ? errno : EIO));
                done += static_cast<size_t>(n);
            }
            written += length;
        }
        // Only the end of the data counts as success; even a warning from libarchive fails the
        // file.
        if (rc != ARCHIVE_EOF)
            return std::unexpected(archiveError(reader));
        // Holes are not handed out as data, so a sparse file may rightly write less than its size.
        // For other files, the sum must match exactly.
        if (archive_entry_sparse_count(entry) == 0 && written != static_cast<std::uint64_t>(size)) {
            return fail("could not write \"" + shown + "\": " + std::to_string(written) + " of " +
                        std::to_string(size) + " bytes");
        }
        // A sparse file's holes, to its full size.
        if (::ftruncate(out.get(), size) != 0)
            return std::unexpected(osError("write", shown, errno));
        // Comes after the writes and the change of owner, because either can clear the set-user-ID
        // and set-group-ID bits. A read-only mode does no harm to the descriptor already open.
        if (::fchmod(out.get(), archive_entry_perm(entry) & options_.keptModeBits) != 0)
            return std::unexpected(osError("write", shown, errno));
        // Set after the last write, which would otherwise replace the modification time.
        if (auto times = timesOf(entry))
            (void)::futimens(out.get(), times->data());  // the package's times; cosmetic
        struct stat st {};
        if (::fstat(out.get(), &st) != 0)
            return std::unexpected(osError("check", shown, errno));
        // Asks the file system for the final size instead of relying on the counts above.
        if (st.st_size != size) {
            return fail("could not write \"" + shown + "\": it holds " +
                        std::to_string(st.st_size) + " of " + std::to_string(size) + " bytes");
        }
        return {};
    }

    int top_;
    const UnpackOptions& options_;
    std::vector<Folder> folders_;
};

}  // namespace

// Writes nothing to disk. It returns the totals that fitsFileSystem needs, and only for a package
// whose every entry and link passed.
Result<UnpackSummary> surveyPackage(std::span<const std::uint8_t> package,
                                    const UnpackLimits& limits) {
    auto reader = openPackage(package);
    if (!reader)
        return std::unexpected(reader.error());
    UnpackSummary summary;
    PackageTree tree;
    for (;;) {
        // The entry belongs to the reader and is good only until the next header is read.
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader->get(), &entry);
        if (rc == ARCHIVE_EOF)
            break;
        // A warning counts as a failure too, so a header libarchive could read only in part is not
        // used.
        if (rc != ARCHIVE_OK)
            return std::unexpected(archiveError(reader->get()));
        if (auto counted = countEntry(entry, limits, summary); !counted)
            return std::unexpected(counted.error());
        auto placement = placementOf(entry);
        if (!placement)
            return std::unexpected(placement.error());
        if (*placement) {
            if (auto added = addToTree(tree, **placement, entry); !added)
                return std::unexpected(added.error());
        }
        // Skipping still has to get through the entry's data, so a stream that breaks off inside
        // it is found before anything is written.
        if (archive_read_data_skip(reader->get()) != ARCHIVE_OK)
            return std::unexpected(archiveError(reader->get()));
    }
    // Has to wait for the last entry, as a link may point to something that comes after it.
    if (auto links = tree.checkLinks(); !links)
        return std::unexpected(links.error());
    return summary;
}

Status fitsFileSystem(const UnpackSummary& package, const struct statvfs& fs) {
    // Every entry takes at least a block of its own (a folder, the tail of a
    // file), so the estimate errs towards refusing.
    std::uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    // For 3 entries with 10000 bytes in total and blocks of 4096, this is 10000 + 12288 = 22288.
    std::uint64_t needed = package.totalBytes + package.entries * block;
    // f_bavail leaves out the blocks reserved for the superuser, so it can be less than the total
    // free space.
    std::uint64_t available = static_cast<std::uint64_t>(fs.f_bavail) * block;
    if (needed > available) {
        return fail("not enough free space to unpack the update: it needs " +
                    std::to_string(needed) + " bytes, " + std::to_string(available) + " are free");
    }
    // File systems without a fixed table of files report none at all.
    if (fs.f_files != 0 && package.entries > fs.f_favail) {
        return fail("not enough free file slots (inodes) to unpack the update: it needs " +
                    std::to_string(package.entries) + ", " + std::to_string(fs.f_favail) +
                    " are free");
    }
    return {};
}

Result<UnpackSummary> unpackPackageAt(std::span<const std::uint8_t> package, int destination,
                                      const UnpackLimits& limits, const UnpackOptions& options) {
    // Everything that can be judged from the package alone is settled here, before the destination
    // is touched.
    auto survey = surveyPackage(package, limits);
    if (!survey)
        return survey;
    struct statvfs space {};
    // Asks through the descriptor, so the figures are those of the file system that will be
    // written to.
    if (::fstatvfs(destination, &space) != 0)
        return fail(std::string(std::strerror(errno)));
    if (auto fits = fitsFileSystem(*survey, space); !fits)
        return std::unexpected(fits.error());

    // The survey has used up its own reader, so the second pass starts again from the first byte.
    auto opened = openPackage(package);
    if (!opened)
        return std::unexpected(opened.error());
    archive* reader = opened->get();
    TreeWriter writer(destination, options);
    UnpackSummary summary;
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader, &entry);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc != ARCHIVE_OK)
            return std::unexpected(archiveError(reader));
        // Counts from zero again by the same rule; the summary returned is that of the entries
        // seen in this pass.
        if (auto counted = countEntry(entry, limits, summary); !counted)
            return std::unexpected(counted.error());
        auto placement = placementOf(entry);
        if (!placement)
            return std::unexpected(placement.error());
        // No explicit skip is needed, because reading the next header passes over any data left
        // unread.
        if (!*placement)
            continue;
        if (auto written = writer.write(reader, entry, **placement); !written)
            return std::unexpected(written.error());
        testKillPoint("unpacking");
    }
    // Until this succeeds, folders made for their own entries still have mode 0700 and lack their
    // times.
    if (auto finished = writer.finish(); !finished)
        return std::unexpected(finished.error());
    return summary;
}

Result<UnpackSummary> unpackPackage(std::span<const std::uint8_t> package,
                                    const std::filesystem::path& destination,
                                    const UnpackLimits& limits) {
    // The destination must already exist, and O_NOFOLLOW refuses it when its last component is a
    // symbolic link.
    UniqueFd folder(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return fail(destination.string() + ": " + std::strerror(errno));
    // The default options are a temporary that lives until the call returns, long enough for the
    // writer that refers to it.
    return unpackPackageAt(package, folder.get(), limits, UnpackOptions{});
}

}  // namespace velmora::update
