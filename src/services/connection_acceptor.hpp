#pragma once

#include <chrono>
#include <functional>

#include "base/unique_fd.hpp"

namespace velmora::services {

// Accepts connections on a listening socket and never spins on an error
// that repeats. Running out of descriptors is the case that matters: accept
// then fails at once, again and again, with the peer still waiting in the
// backlog. So one descriptor is kept in reserve and given up for a single
// connection at such a moment, and taken again once that connection is
// closed; errors the reserve cannot help with are waited out with a pause
// that doubles from `firstPause` up to `longestPause`.
class ConnectionAcceptor {
  public:
    using Pause = std::function<void(std::chrono::milliseconds)>;

    explicit ConnectionAcceptor(int listeningSocket, Pause pause = nullptr);

    // Blocks until a connection has been accepted.
    UniqueFd accept();

    static constexpr std::chrono::milliseconds firstPause{5};
    static constexpr std::chrono::milliseconds longestPause{500};

  private:
    void takeReserve();

    int socket_;
    Pause pause_;
    UniqueFd reserve_;
    std::chrono::milliseconds nextPause_ = firstPause;
};

}  // namespace velmora::services
