#include "update/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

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

}  // namespace

Status unpackPackage(std::span<const std::uint8_t> package, const fs::path& destination) {
    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
        return fail(archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                       : "unreadable package");
    }
    std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());

    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    // Entry paths are rewritten to absolute ones under the staging folder
    // (checked above), so the library's own absolute-path refusal cannot be
    // used; its symlink check walks every component, so start from the
    // folder's real path.
    std::error_code ec;
    fs::path root = fs::canonical(destination, ec);
    if (ec)
        return fail(ec.message());
    auto archiveError = [](archive* a) {
        const char* text = archive_error_string(a);
        return Error(text ? text : "archive error");
    };

    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc < ARCHIVE_WARN)
            return std::unexpected(archiveError(reader.get()));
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
        archive_entry_set_pathname(entry, (root / relative).c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            return std::unexpected(archiveError(writer.get()));
        }
        if (!hardlink && type == AE_IFREG && archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while ((rc = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
                   ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
                    return std::unexpected(archiveError(writer.get()));
                }
            }
            if (rc != ARCHIVE_EOF)
                return std::unexpected(archiveError(reader.get()));
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            return std::unexpected(archiveError(writer.get()));
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return std::unexpected(archiveError(writer.get()));
    }
    return {};
}

}  // namespace velmora::update
