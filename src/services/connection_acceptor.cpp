#include "services/connection_acceptor.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace velmora::services {

ConnectionAcceptor::ConnectionAcceptor(int listeningSocket, Pause pause)
    : socket_(listeningSocket), pause_(std::move(pause)) {
    if (!pause_)
        pause_ = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    takeReserve();
}

// A duplicate of the listening socket: it needs no file system and holds
// nothing but a slot in the descriptor table.
void ConnectionAcceptor::takeReserve() {
    if (!reserve_)
        reserve_.reset(::fcntl(socket_, F_DUPFD_CLOEXEC, 0));
}

UniqueFd ConnectionAcceptor::accept() {
    // The connection handled last has been closed by now, so its slot is free.
    takeReserve();
    for (;;) {
        int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            nextPause_ = firstPause;
            return UniqueFd(connection);
        }
        int error = errno;
        // One peer's trouble, not the listener's: go on at once.
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if ((error == EMFILE || error == ENFILE) && reserve_) {
            reserve_.reset();
            continue;
        }
        pause_(nextPause_);
        nextPause_ = std::min(nextPause_ * 2, longestPause);
        takeReserve();
    }
}

}  // namespace velmora::services
