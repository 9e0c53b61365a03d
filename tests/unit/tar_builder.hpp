/*
 * Builds a tar package in memory for tests. The adding methods queue entries in the order they are
 * called and return the builder for chaining; build() passes the queue to libarchive and returns
 * the compressed bytes. Paths, modes and link targets are not checked, so a test can store entries
 * that an unpacker has to refuse. build() leaves the queue as it is and can be called again.
 */
#pragma once

// Writes gzip-compressed tar packages in memory, hostile entries included.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::testing {

class TarBuilder {
  public:
    TarBuilder& dir(const std::string& path) { return add(path, AE_IFDIR, 0755, ""); }
    TarBuilder& file(const std::string& path, const std::string& content, int mode = 0644) {
        return add(path, AE_IFREG, mode, content);
    }
    TarBuilder& symlink(const std::string& path, const std::string& target) {
        return add(path, AE_IFLNK, 0777, "", target);
    }
    TarBuilder& hardlink(const std::string& path, const std::string& target) {
        // A hard link entry carries no content of its own; its data is that of the entry named by
        // the target.
        return add(path, AE_IFREG, 0644, "", "", target);
    }
    TarBuilder& fifo(const std::string& path) { return add(path, AE_IFIFO, 0644, ""); }

    std::vector<std::uint8_t> build() const {
        // The compressed package has to fit in this buffer of 1 MiB.
        std::vector<std::uint8_t> out(1 << 20);
        size_t used = 0;
        archive* a = archive_write_new();
        archive_write_add_filter_gzip(a);
        archive_write_set_format_pax_restricted(a);
        archive_write_open_memory(a, out.data(), out.size(), &used);
        for (const auto& e : entries_) {
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, e.path.c_str());
            archive_entry_set_filetype(entry, e.type);
            archive_entry_set_perm(entry, e.mode);
            if (!e.symlink.empty())
                archive_entry_set_symlink(entry, e.symlink.c_str());
            if (!e.hardlink.empty())
                archive_entry_set_hardlink(entry, e.hardlink.c_str());
            // The tar header stores the size, so it has to be set before the header is written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            archive_write_header(a, entry);
            if (!e.content.empty())
                archive_write_data(a, e.content.data(), e.content.size());
            archive_entry_free(entry);
        }
        // Closing flushes the compressor's remaining bytes and the end of the archive into the
        // buffer, so used is final only after this.
        archive_write_close(a);
        archive_write_free(a);
        out.resize(used);
        return out;
    }

  private:
    struct Entry {
        std::string path;
        unsigned type;
        int mode;
        std::string content, symlink, hardlink;
    };
    TarBuilder& add(const std::string& path, unsigned type, int mode, const std::string& content,
                    const std::string& symlink = "", const std::string& hardlink = "") {
        entries_.push_back({path, type, mode, content, symlink, hardlink});
        return *this;
    }
    std::vector<Entry> entries_;
};

}  // namespace velmora::testing
