/*
 * Tests how the acceptor behaves when accept fails, both for a socket that is not ready and for a
 * process without free descriptors. The pause is a function passed in by the caller, so the tests
 * can record or count waits without sleeping. The first test repairs the socket from inside that
 * function; the second forks a child that serves connections while the parent acts as three
 * clients and judges the result by the exit code.
 */
#include "services/connection_acceptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "services/instance_listener.hpp"
#include "services/instance_socket.hpp"
#include "temp_dir.hpp"

namespace velmora::services {
namespace {

using namespace std::literals;
using testing::TempDir;

UniqueFd unixSocket() {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

bool connectTo(int fd, const std::string& path) {
    auto address = unixSocketAddress(path).value();
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

TEST(ConnectionAcceptor, PausesLongerAndLongerWhileAcceptKeepsFailing) {
    TempDir dir;
    std::string path = dir.file("s.sock");
    // Bound but not listening yet: accept fails with EINVAL every time.
    UniqueFd socket = unixSocket();
    auto address = unixSocketAddress(path).value();
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    std::vector<std::chrono::milliseconds> pauses;
    // Declared outside the callback so that the connection stays open after the callback returns.
    UniqueFd client = unixSocket();
    ConnectionAcceptor acceptor(socket.get(), [&](std::chrono::milliseconds pause) {
        pauses.push_back(pause);
        // The repair happens during the ninth pause, so the accept that follows it succeeds and
        // exactly nine pauses are recorded.
        if (pauses.size() == 9) {
            // The trouble ends: the next accept finds a peer.
            ASSERT_EQ(::listen(socket.get(), 4), 0);
            ASSERT_TRUE(connectTo(client.get(), path));
        }
    });
    EXPECT_TRUE(acceptor.accept());
    // The pause doubles from 5 ms up to 320 ms; the next step would be 640 ms and is held at 500
    // ms, where it stays.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{5ms, 10ms, 20ms, 40ms, 80ms, 160ms,
                                                              320ms, 500ms, 500ms}));
}

// Out of descriptors, with peers waiting: each is still accepted, read and
// handed on, through the descriptor kept in reserve. Runs in a child, since
// it takes every descriptor the process may have.
TEST(ConnectionAcceptor, ServesConnectionsWhileTheProcessIsOutOfDescriptors) {
    TempDir dir;
    std::string path = dir.file("s.sock");
    // Bound before the fork, so clients can connect and queue up even if the child has not reached
    // its first accept.
    auto listening = bindInstanceSocket(path);
    ASSERT_TRUE(listening);

    pid_t child = ::fork();
    if (child == 0) {
        int pauses = 0;
        // Must be created before the descriptors are used up, since its reserve needs a free one.
        ConnectionAcceptor acceptor(listening->get(), [&](std::chrono::milliseconds) { ++pauses; });
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // A low limit keeps the loop below short. The descriptors it opens are left open on
        // purpose, and the child's exit releases them.
        limit.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
        }
        // The loop must have ended because the process limit was reached; another error would not
        // set up the case under test. The child leaves with _exit throughout, so it never returns
        // into the test runner it was forked from.
        if (errno != EMFILE)
            ::_exit(10);
        for (int served = 0; served < 3; ++served) {
            std::optional<Handoff> got;
            serveConnection(acceptor.accept(), {},
                            [&](Handoff handoff) { got = std::move(handoff); });
            // The handoff is expected by the time serveConnection returns, and in the order of
            // connection: "/w0", "/w1", "/w2". Codes 20 to 22 name the connection that went wrong,
            // and 30 means all were served but the acceptor paused.
            if (!got || got->workingFolder != "/w" + std::to_string(served))
                ::_exit(20 + served);
        }
        ::_exit(pauses == 0 ? 0 : 30);
    }
    for (int i = 0; i < 3; ++i) {
        UniqueFd client = unixSocket();
        ASSERT_TRUE(connectTo(client.get(), path));
        std::string message = encodeHandoff("/w" + std::to_string(i), {"prog"});
        // With MSG_NOSIGNAL, a child that has already gone gives a failed send and not a SIGPIPE
        // that would end the whole test program.
        ASSERT_EQ(::send(client.get(), message.data(), message.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(message.size()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmora::services
