/*
 * Calls read() in a loop because one call may give fewer bytes than asked, so a result below
 * `size` means that the file ended there.
 */
#include "base/read_up_to.hpp"

#include <unistd.h>

#include <cerrno>

namespace velmora {

std::expected<std::size_t, int> readUpTo(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(errno);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace velmora
