/*
 * Checks that a Debian package is the one expected before it is accepted. checkDebianPackage
 * splits the package, passes its control part to readDebianControl, and compares three of the
 * resulting fields with the fixed package name and the caller's architecture and version. The
 * first mismatch or unreadable part ends the check with an error.
 */
#include "update/debian_control.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

#include "update/debian_package.hpp"
#include "update/version_binding.hpp"

namespace velmora::update {
namespace {

// A control file is a few hundred bytes; this leaves room for long
// descriptions and refuses anything else.
constexpr la_int64_t kMaxControlBytes = 64 * 1024;

// Lets unique_ptr free the libarchive reader on every return path, including the early refusals.
struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // A value of just "\r" passes the test above; the last position is then npos, and npos - 0 + 1
    // wraps to length 0, giving empty text.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

Result<std::map<std::string, std::string>> readDebianControl(
    std::span<const std::uint8_t> controlArchive) {
    auto refuse = [](std::string why) {
        return fail("refusing the package: its control archive " + why);
    };
    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    if (!reader)
        return fail("out of memory");
    // Only gzip and tar are enabled, so a control archive packed with xz, for instance, is refused
    // as unreadable.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), controlArchive.data(), controlArchive.size()) !=
        ARCHIVE_OK)
        return refuse("cannot be read");
    archive_entry* entry = nullptr;
    while (true) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return refuse("holds no control file");
        // Warnings count as failures too, since anything but ARCHIVE_OK is refused.
        if (status != ARCHIVE_OK)
            return refuse("cannot be read");
        std::string_view name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        // Archives spell the entry either way. The first match ends the search, so a later entry
        // of the same name is not read.
        if (name != "./control" && name != "control")
            continue;
        if (archive_entry_filetype(entry) != AE_IFREG)
            return refuse("holds a control that is not a file");
        // Tested before the buffer below is allocated from the size the entry header states;
        // exactly 64 KiB still passes.
        if (archive_entry_size(entry) > kMaxControlBytes)
            return refuse("holds a control file over 64 KiB");
        break;
    }
    std::string text(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    la_ssize_t got = archive_read_data(reader.get(), text.data(), text.size());
    // A short read is refused, because the unread tail of the buffer would be zero bytes parsed as
    // text.
    if (got < 0 || static_cast<std::size_t>(got) != text.size())
        return refuse("cannot be read");

    std::map<std::string, std::string> fields;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline leaves rest empty, which ends the loop after that line is
        // handled.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty() || line.front() == ' ' || line.front() == '\t')
            continue;  // a continuation line, or the end of the paragraph
        // Splits at the first colon only, so "Version: 1:2.0" keeps "1:2.0" as its value.
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return refuse("holds a control file that is not a list of fields");
        // emplace does not overwrite, so a repeated field keeps its first value.
        fields.emplace(std::string(line.substr(0, colon)),
                       std::string(trimmed(line.substr(colon + 1))));
    }
    return fields;
}

Status checkDebianPackage(std::span<const std::uint8_t> deb, std::string_view version,
                          std::string_view arch) {
    auto parts = readDebianPackage(deb);
    if (!parts)
        return std::unexpected(parts.error());
    auto fields = readDebianControl(parts->control);
    if (!fields)
        return std::unexpected(fields.error());
    // A missing field reads as empty text, so a control file without Package fails the first
    // comparison.
    auto field = [&](const char* name) {
        auto it = fields->find(name);
        return it == fields->end() ? std::string() : it->second;
    };
    if (field("Package") != "velmora-ft")
        return fail("refusing the package: it is the Debian package \"" + field("Package") +
                    "\", not velmora-ft");
    // The field is translated by archOfDebianArch before the comparison, while the message quotes
    // it as the package wrote it.
    if (archOfDebianArch(field("Architecture")) != arch)
        return fail("refusing the package: it is a Debian package for " + field("Architecture") +
                    ", but this shell runs on " + std::string(arch));
    if (!sameVersion(field("Version"), version))
        return fail("refusing the package: it is the Debian package of version " +
                    field("Version") + ", signed for version " + std::string(version));
    return {};
}

}  // namespace velmora::update
