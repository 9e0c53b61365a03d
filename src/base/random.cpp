/*
 * Draws random bytes from the kernel and turns them into alphanumeric text. The text generator
 * calls the byte generator in rounds until it has enough characters, and passes on any error.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace velmora {

Result<std::vector<std::uint8_t>> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t filled = 0;
    // One call may return fewer bytes than asked, so the loop continues behind those already
    // filled.
    while (filled < count) {
        ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::string("getrandom failed: ") + std::strerror(errno) + " (os error " +
                        std::to_string(errno) + ")");
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

Result<std::string> randomAlnum(std::size_t count) {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(count);
    // 248 is 4 times 62; keeping 248 to 255 would favour "A" to "H". Rejected bytes can leave a
    // round short, hence the loop.
    while (out.size() < count) {
        auto bytes = randomBytes(count);
        if (!bytes)
            return std::unexpected(bytes.error());
        for (auto b : *bytes) {
            // Rejection sampling keeps every character equally likely.
            if (b < 248 && out.size() < count)
                out.push_back(kChars[b % kChars.size()]);
        }
    }
    return out;
}

}  // namespace velmora
