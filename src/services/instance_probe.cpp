/*
 * Hands a launch's message to the instance already listening at a socket path, and sorts the
 * failures. notifyRunningInstance connects, checks which user is at the other end, then pushes the
 * message through BufferedSocketWriter, whose last partial chunk needs a final flush. Errors
 * travel as errno values in the generic category, and becomesRunningInstance picks out the two
 * that mean nobody is listening.
 */
#include "services/instance_probe.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.hpp"
#include "services/instance_socket.hpp"

namespace velmora::services {
namespace {

// The default argument is evaluated at each call, so it takes errno as it stands there, before the
// returning function's destructors close the socket and can change it.
std::unexpected<std::error_code> lastError(int code = errno) {
    return std::unexpected(std::error_code(code, std::generic_category()));
}

// Collects the message in fixed chunks so a long command line is sent in a
// few writes; MSG_NOSIGNAL turns a vanished peer into EPIPE, not SIGPIPE.
class BufferedSocketWriter {
  public:
    explicit BufferedSocketWriter(int socket) : socket_(socket) {}

    // A 10000-byte message fills the buffer with its first 8192 bytes, which are sent at once; the
    // other 1808 wait for flush().
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            std::size_t take = std::min(bytes.size(), sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, bytes.data(), take);
            used_ += take;
            bytes.remove_prefix(take);
            if (used_ == sizeof buffer_ && !flush())
                return false;
        }
        return true;
    }

    bool flush() {
        // A stream send may accept just part of the chunk, so the loop resumes at `sent` until the
        // whole buffer is out.
        std::size_t sent = 0;
        while (sent < used_) {
            ssize_t n = ::send(socket_, buffer_ + sent, used_ - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        used_ = 0;
        return true;
    }

  private:
    int socket_;
    char buffer_[8192];
    std::size_t used_ = 0;
};

}  // namespace

std::expected<void, std::error_code> notifyRunningInstance(const std::string& path,
                                                           std::string_view message) {
    auto address = unixSocketAddress(path);
    if (!address)
        return lastError(ENAMETOOLONG);
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return lastError();
    int rc;
    do {
        rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return lastError();

    auto owner = peerUid(socket.get());
    if (!owner)
        return lastError();
    if (*owner != ::geteuid())
        return lastError(EPERM);

    BufferedSocketWriter writer(socket.get());
    if (!writer.write(message) || !writer.flush())
        return lastError();
    return {};
}

bool becomesRunningInstance(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::connection_refused;
}

}  // namespace velmora::services
