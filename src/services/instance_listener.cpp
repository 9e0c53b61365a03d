/*
 * Takes in the messages that later launches send to the running instance over a Unix socket.
 * bindInstanceSocket produces the listening descriptor, which instanceListener then owns and
 * serves in an endless loop. An accepted connection goes through serveConnection, where the peer's
 * user id is checked before a byte is read, and readToEnd gathers the stream. decodeHandoff turns
 * those bytes into the value given to the receiver.
 */
#include "services/instance_listener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/connection_acceptor.hpp"
#include "services/instance_socket.hpp"

namespace velmora::services {
namespace {

// The whole message, or nullopt when the peer broke a limit or the read failed.
std::optional<std::string> readToEnd(int connection, const ListenerLimits& limits) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole message, so a peer that trickles single bytes cannot restart
    // the clock: 1500 ms into a 2000 ms timeout, the next poll waits at most 500 ms.
    const auto deadline = Clock::now() + limits.timeout;
    std::string bytes;
    char buffer[8192];
    for (;;) {
        // Rounded up, so that a remainder such as 0.3 ms does not count as 0 and end the read
        // early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd ready{connection, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return std::nullopt;
        ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        // Checked before the append, so the text never outgrows the limit; a message of exactly
        // maxBytes still passes.
        if (bytes.size() + static_cast<std::size_t>(n) > limits.maxBytes)
            return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

Result<UniqueFd> bindInstanceSocket(const std::string& path) {
    auto address = unixSocketAddress(path);
    if (!address)
        return std::unexpected(address.error());
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return fail(std::string("socket: ") + std::strerror(errno));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return fail("bind " + path + ": " + std::strerror(errno));
    }
    // What the path names now must be the socket just bound, ours; anything
    // else means someone got between the check and the bind.
    if (!ownSocketIdentity(path))
        return fail(path + " is not this user's socket after binding");
    // A negative backlog is raised by the kernel to its maximum.
    if (::listen(socket.get(), -1) != 0) {
        return fail("listen " + path + ": " + std::strerror(errno));
    }
    return socket;
}

void serveOneConnection(int listeningSocket, const ListenerLimits& limits,
                        const HandoffReceiver& receive) {
    ConnectionAcceptor acceptor(listeningSocket);
    serveConnection(acceptor.accept(), limits, receive);
}

void serveConnection(UniqueFd connection, const ListenerLimits& limits,
                     const HandoffReceiver& receive) {
    if (!connection)
        return;
    auto peer = peerUid(connection.get());
    if (!peer || *peer != ::geteuid())
        return;
    auto bytes = readToEnd(connection.get(), limits);
    if (!bytes)
        return;
    // All that is needed is in `bytes` by now, so the peer is let go before the receiver runs,
    // however long that takes.
    connection.reset();
    if (auto handoff = decodeHandoff(*bytes))
        receive(std::move(*handoff));
}

void instanceListener(UniqueFd socket, const ListenerLimits& limits,
                      const HandoffReceiver& receive) {
    // The acceptor gets the bare descriptor; `socket` keeps it open for as long as the loop runs.
    ConnectionAcceptor acceptor(socket.get());
    for (;;)
        serveConnection(acceptor.accept(), limits, receive);
}

}  // namespace velmora::services
