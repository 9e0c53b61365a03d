#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "services/handoff_message.hpp"

namespace velmora::services {

// Connections are served one after the other, so one peer must not be able to
// hold the listener: a connection is dropped once it has sent more than
// `maxBytes` or has stayed open longer than `timeout`.
struct ListenerLimits {
    std::size_t maxBytes = 1024 * 1024;
    std::chrono::milliseconds timeout{2000};
};

using HandoffReceiver = std::function<void(Handoff)>;

// A listening Unix stream socket at `path` (close-on-exec, largest backlog).
Result<UniqueFd> bindInstanceSocket(const std::string& path);

// Reads an accepted connection to its end and closes it. Only a peer of this
// process's own user id, whose bytes are valid UTF-8 and stay within the
// limits, reaches `receive`; anything else is dropped without a word.
void serveConnection(UniqueFd connection, const ListenerLimits& limits,
                     const HandoffReceiver& receive);

// Accepts one connection and serves it as above.
void serveOneConnection(int listeningSocket, const ListenerLimits& limits,
                        const HandoffReceiver& receive);

// The listener task on a socket already bound and listening: serves for the
// life of the process, one connection after the other, without spinning when
// accept keeps failing (see ConnectionAcceptor).
void instanceListener(UniqueFd socket, const ListenerLimits& limits,
                      const HandoffReceiver& receive);

}  // namespace velmora::services
