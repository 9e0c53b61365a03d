/*
 * Turns a public-key file into a one-line setting by reading it through one descriptor, refusing
 * non-regular or oversized files, and Base64-encoding its whole text; failures carry the file's
 * path.
 */
#include "release_check/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/read_up_to.hpp"
#include "base/unique_fd.hpp"

namespace velmora::release_check {
namespace {

// A public-key file is two short lines; anything much larger is not one.
constexpr off_t kMaxKeyFileBytes = 4096;

std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs under two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes of 0x80 and above from sign-extending into the neighbouring bits
        // where char is signed.
        std::uint32_t v = std::uint8_t(bytes[i]) << 16 | std::uint8_t(bytes[i + 1]) << 8 |
                          std::uint8_t(bytes[i + 2]);
        out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63],
                kAlphabet[v & 63]};
    }
    // One or two bytes are left over, padded to four characters: "M" (0x4D) gives indexes 19 and
    // 16, so "TQ==".
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        if (rest == 2)
            v |= std::uint8_t(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

Result<std::string> pubkeySettingFromFile(const std::filesystem::path& file) {
    auto failed = [&](const std::string& why) { return fail(file.string() + ": " + why); };
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open before the file type is
    // checked below.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return failed(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return failed(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return failed("not a regular file");
    // One byte more than allowed, so a file that grew is caught too.
    std::string text(static_cast<std::size_t>(kMaxKeyFileBytes) + 1, '\0');
    auto read = readUpTo(fd.get(), text.data(), text.size());
    if (!read)
        return failed(std::strerror(read.error()));
    const std::size_t got = *read;
    if (got > static_cast<std::size_t>(kMaxKeyFileBytes))
        return failed("too large for a minisign public key");
    text.resize(got);
    // Nothing is trimmed or parsed, so line breaks are encoded too, and an empty file yields an
    // empty string.
    return base64(text);
}

}  // namespace velmora::release_check
