/*
 * Splits a Debian package already held in memory into its control and data archives.
 * readDebianPackage checks the ar magic, then calls nextMember for one expected name after another
 * in file order, sharing one offset that moves past every member accepted. The results are spans
 * into the caller's buffer, so that buffer must outlive them.
 */
#include "update/debian_package.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::update {
namespace {

constexpr std::string_view kMagic = "!<arch>\n";
constexpr std::size_t kHeaderBytes = 60;

// Needs offset <= deb.size(), or the subtraction below wraps around. On success offset stands at
// the next header or at the end; after a refusal it may already have moved, so the caller must
// stop there.
Result<std::span<const std::uint8_t>> nextMember(std::span<const std::uint8_t> deb,
                                                 std::size_t& offset, std::string_view wanted) {
    auto refuse = [&](std::string why) {
        return fail("refusing the package: not a Debian package of this shell: " + why);
    };
    if (deb.size() - offset < kHeaderBytes)
        return refuse("it ends before its member " + std::string(wanted));
    std::string_view header(reinterpret_cast<const char*>(deb.data() + offset), kHeaderBytes);
    if (header.substr(58, 2) != "`\n")
        return refuse("a member header is damaged");
    std::string_view name = header.substr(0, 16);
    // For an all-blank field npos + 1 is 0, which leaves an empty name.
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    if (name.ends_with('/'))  // the GNU spelling
        name.remove_suffix(1);
    if (name != wanted)
        return refuse("it holds \"" + std::string(name) + "\" where \"" + std::string(wanted) +
                      "\" belongs");
    std::string_view sizeField = header.substr(48, 10);
    sizeField = sizeField.substr(0, sizeField.find_last_not_of(' ') + 1);
    if (sizeField.empty() || sizeField.size() > 10 ||
        sizeField.find_first_not_of("0123456789") != std::string_view::npos)
        return refuse("the size of " + std::string(wanted) + " is not a number");
    // Ten digits at most, so the number fits 64 bits and stoull cannot throw.
    std::uint64_t size = std::stoull(std::string(sizeField));
    offset += kHeaderBytes;
    // Compared with the bytes left, so no sum can overflow.
    if (size > deb.size() - offset)
        return refuse(std::string(wanted) + " runs past the end of the file");
    auto member = deb.subspan(offset, size);
    offset += size;
    // A 5-byte member at 68 ends at 73, so the next header is at 74. A last member of odd size may
    // lack its padding byte.
    if (offset % 2 == 1 && offset < deb.size())  // members start on even offsets
        ++offset;
    return member;
}

}  // namespace

Result<DebianPackageParts> readDebianPackage(std::span<const std::uint8_t> deb) {
    if (deb.size() < kMagic.size() ||
        std::string_view(reinterpret_cast<const char*>(deb.data()), kMagic.size()) != kMagic)
        return fail("refusing the package: not a Debian package of this shell: no ar archive");
    std::size_t offset = kMagic.size();
    auto version = nextMember(deb, offset, "debian-binary");
    if (!version)
        return std::unexpected(version.error());
    std::string_view format(reinterpret_cast<const char*>(version->data()), version->size());
    if (!format.starts_with("2.") || !format.ends_with('\n'))
        return fail("refusing the package: not a Debian package of this shell: format " +
                    std::string(format.substr(0, std::min<std::size_t>(format.find('\n'), 8))));
    auto control = nextMember(deb, offset, "control.tar.gz");
    if (!control)
        return std::unexpected(control.error());
    auto data = nextMember(deb, offset, "data.tar.gz");
    if (!data)
        return std::unexpected(data.error());
    if (offset != deb.size())
        return fail(
            "refusing the package: not a Debian package of this shell: it holds more "
            "than its three members");
    return DebianPackageParts{*control, *data};
}

}  // namespace velmora::update
