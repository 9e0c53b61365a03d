#include "update/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "update/test_kill_point.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The path without its first component, or nothing for the top folder itself.
std::optional<std::string> dropFirstComponent(std::string_view path) {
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

// True when `relative`, taken from inside the package, stays inside it: not
// absolute, and never climbing above the package's root on the way.
bool staysInside(const fs::path& base, const fs::path& relative) {
    if (relative.is_absolute())
        return false;
    int depth = 0;
    for (const auto& part : base) {
        if (part == "..")
            return false;
        if (part != "." && !part.empty())
            ++depth;
    }
    for (const auto& part : relative) {
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

Error refuse(std::string_view path, std::string_view why) {
    return Error("refusing to unpack \"" + std::string(path) + "\": " + std::string(why));
}

Error archiveError(archive* a) {
    const char* text = archive_error_string(a);
    return Error(text ? text : "archive error");
}

// The system's own reason when the library recorded one ("No space left on
// device"), else the library's text.
Error writeError(archive* writer, std::string_view verb, std::string_view path) {
    int err = archive_errno(writer);
    std::string cause;
    if (err > 0) {
        cause = std::strerror(err);
    } else {
        const char* text = archive_error_string(writer);
        cause = text ? text : "unknown error";
    }
    return Error("could not " + std::string(verb) + " \"" + std::string(path) + "\": " + cause);
}

using Reader = std::unique_ptr<archive, ReadDeleter>;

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

bool isDataFile(archive_entry* entry) {
    return archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
}

// Counts one entry against the caps; the same rule in both passes.
Status countEntry(archive_entry* entry, const UnpackLimits& limits, UnpackSummary& summary) {
    if (++summary.entries > limits.maxEntries) {
        return fail("refusing the package: it holds more than " +
                    std::to_string(limits.maxEntries) + " entries, the cap on entries");
    }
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
        if (static_cast<std::uint64_t>(size) > limits.maxTotalBytes - summary.totalBytes) {
            return fail("refusing the package: it unpacks to more than " +
                        std::to_string(limits.maxTotalBytes) + " bytes, the cap on total size");
        }
        summary.totalBytes += static_cast<std::uint64_t>(size);
    }
    return {};
}

// Copies one file's data, counting what was handed to the disk writer: a
// short write must not be papered over by the hole the library leaves.
Status copyData(archive* reader, archive* writer, archive_entry* entry, const std::string& shown) {
    std::uint64_t written = 0;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc;
    while ((rc = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
        la_ssize_t put = archive_write_data_block(writer, block, size, offset);
        if (put != ARCHIVE_OK)
            return std::unexpected(writeError(writer, "write", shown));
        written += size;
    }
    if (rc != ARCHIVE_EOF)
        return std::unexpected(archiveError(reader));
    if (archive_entry_sparse_count(entry) == 0 &&
        written != static_cast<std::uint64_t>(archive_entry_size(entry))) {
        return fail("could not write \"" + shown + "\": " + std::to_string(written) + " of " +
                    std::to_string(archive_entry_size(entry)) + " bytes");
    }
    return {};
}

}  // namespace

Result<UnpackSummary> surveyPackage(std::span<const std::uint8_t> package,
                                    const UnpackLimits& limits) {
    auto reader = openPackage(package);
    if (!reader)
        return std::unexpected(reader.error());
    UnpackSummary summary;
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader->get(), &entry);
        if (rc == ARCHIVE_EOF)
            return summary;
        if (rc != ARCHIVE_OK)
            return std::unexpected(archiveError(reader->get()));
        if (auto counted = countEntry(entry, limits, summary); !counted)
            return std::unexpected(counted.error());
        if (archive_read_data_skip(reader->get()) != ARCHIVE_OK)
            return std::unexpected(archiveError(reader->get()));
    }
}

Status fitsFileSystem(const UnpackSummary& package, const struct statvfs& fs) {
    // Every entry takes at least a block of its own (a folder, the tail of a
    // file), so the estimate errs towards refusing.
    std::uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    std::uint64_t needed = package.totalBytes + package.entries * block;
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

Result<UnpackSummary> unpackPackage(std::span<const std::uint8_t> package,
                                    const fs::path& destination, const UnpackLimits& limits) {
    auto survey = surveyPackage(package, limits);
    if (!survey)
        return survey;
    struct statvfs space {};
    if (::statvfs(destination.c_str(), &space) != 0)
        return fail(std::string(std::strerror(errno)));
    if (auto fits = fitsFileSystem(*survey, space); !fits)
        return std::unexpected(fits.error());

    auto opened = openPackage(package);
    if (!opened)
        return std::unexpected(opened.error());
    archive* reader = opened->get();
    std::unique_ptr<archive, WriteDeleter> writerOwner(archive_write_disk_new());
    archive* writer = writerOwner.get();
    if (!writer)
        return fail("out of memory");

    if (archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE) != ARCHIVE_OK) {
        return std::unexpected(archiveError(writer));
    }
    // Entry paths are rewritten to absolute ones under the staging folder
    // (checked above), so the library's own absolute-path refusal cannot be
    // used; its symlink check walks every component, so start from the
    // folder's real path.
    std::error_code ec;
    fs::path root = fs::canonical(destination, ec);
    if (ec)
        return fail(ec.message());

    UnpackSummary summary;
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader, &entry);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc != ARCHIVE_OK)
            return std::unexpected(archiveError(reader));
        if (auto counted = countEntry(entry, limits, summary); !counted)
            return std::unexpected(counted.error());
        std::string original = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        if (original.starts_with("/"))
            return std::unexpected(refuse(original, "absolute path"));
        auto rest = dropFirstComponent(original);
        if (!rest)
            continue;
        fs::path relative(*rest);
        if (!staysInside({}, relative))
            return std::unexpected(refuse(original, "leaves the package"));

        mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink) {
            auto target = dropFirstComponent(hardlink);
            if (!target || std::string_view(hardlink).starts_with("/") ||
                !staysInside({}, fs::path(*target))) {
                return std::unexpected(refuse(original, "hard link to outside the package"));
            }
            archive_entry_set_hardlink(entry, (root / *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !staysInside(relative.parent_path(), fs::path(target))) {
                return std::unexpected(refuse(original, "symbolic link to outside the package"));
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            continue;  // device files, FIFOs and sockets have no place in an application
        }
        fs::path target = root / relative;
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            return std::unexpected(writeError(writer, "create", *rest));
        bool data = !hardlink && type == AE_IFREG;
        if (data && archive_entry_size(entry) > 0) {
            if (auto copied = copyData(reader, writer, entry, *rest); !copied)
                return std::unexpected(copied.error());
        }
        if (archive_write_finish_entry(writer) != ARCHIVE_OK)
            return std::unexpected(writeError(writer, "finish", *rest));
        if (data) {
            struct stat st {};
            if (::lstat(target.c_str(), &st) != 0)
                return fail("could not check \"" + *rest + "\": " + std::strerror(errno));
            if (!S_ISREG(st.st_mode) || st.st_size != archive_entry_size(entry)) {
                return fail("could not write \"" + *rest + "\": it holds " +
                            std::to_string(st.st_size) + " of " +
                            std::to_string(archive_entry_size(entry)) + " bytes");
            }
        }
        testKillPoint("unpacking");
    }
    if (archive_write_close(writer) != ARCHIVE_OK)
        return std::unexpected(writeError(writer, "finish", destination.string()));
    return summary;
}

}  // namespace velmora::update
