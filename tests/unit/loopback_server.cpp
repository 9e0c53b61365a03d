/*
 * Runs a small HTTP server on a loopback port for tests, plus helpers for an unused port and for
 * scoped environment variables. An accept thread waits on the listening socket and a wake pipe,
 * and gives each connection to a worker that reads one request, records it, asks the handler and
 * sends the reply. The mutex guards the recorded requests, the open connections and, while
 * accepting goes on, the list of workers. Shutdown relies on its order: stop accepting, cut the
 * connections, then join the workers.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "update/http_status.hpp"

namespace velmora::testing {
namespace {

UniqueFd listenOnLoopback(int& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so the kernel picks a free one; getsockname below reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 64) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has left into a false result instead of a SIGPIPE that would end the test process.
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads up to the blank line that ends the headers and ignores any request body. Gives nullopt if
// the peer closes or fails before that.
std::optional<RecordedRequest> readRequest(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    RecordedRequest request;
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    std::size_t firstSpace = requestLine.find(' ');
    std::size_t lastSpace = requestLine.rfind(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes two characters from 4: "/a".
    request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    for (std::size_t at = lineEnd + 2; at < head.size();) {
        std::size_t end = head.find("\r\n", at);
        std::string line = head.substr(at, end - at);
        at = end + 2;
        std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos)
            break;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
        // A repeated header keeps its last value.
        request.headers[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
    }
    return request;
}

}  // namespace

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = listenOnLoopback(port_);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    wakeRead_.reset(pipeFds[0]);
    wakeWrite_.reset(pipeFds[1]);
    // Started last, because the loop uses the listener and the pipe at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    (void)!::write(wakeWrite_.get(), "x", 1);
    // Once the acceptor has ended, no connection or worker can be added, so the workers can be
    // joined without the lock. They must be, since each takes the mutex before it ends.
    acceptor_.join();
    {
        // Wakes connections that stall or stream: their peer sees the end.
        std::lock_guard lock(mutex_);
        for (int fd : openConnections_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_)
        worker.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        // The wake byte is never read; the loop ends because stopping_ was set before it was
        // written.
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            continue;
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection)
            continue;
        std::lock_guard lock(mutex_);
        // The number is noted before the descriptor moves into the worker, and under the lock, so
        // the worker cannot remove it before it is listed.
        openConnections_.push_back(connection.get());
        workers_.emplace_back(
            [this, fd = std::move(connection)]() mutable { serve(std::move(fd)); });
    }
}

void LoopbackServer::serve(UniqueFd connection) {
    int fd = connection.get();
    auto request = readRequest(fd);
    if (request) {
        {
            // Recorded before the reply goes out, so a client that has its answer finds its
            // request listed. The lock is released before the handler runs, and handlers of
            // several connections may run at once.
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        CannedReply reply = handler_(*request);
        if (reply.stallBeforeReply) {
            char byte;
            // Ends when the client closes or the destructor shuts the socket down.
            while (::recv(fd, &byte, 1, 0) > 0) {
            }
        } else {
            std::string head = "HTTP/1.1 " + update::describeHttpStatus(reply.status) + "\r\n";
            for (const auto& [name, value] : reply.headers)
                head += name + ": " + value + "\r\n";
            // With a five-byte body, a contentLength of "9" announces 9 while 5 bytes are sent.
            std::string length = reply.contentLength.value_or(std::to_string(reply.body.size()));
            if (reply.endlessBody)
                length = "";
            if (!length.empty())
                head += "Content-Length: " + length + "\r\n";
            head += "Connection: close\r\n\r\n";
            if (sendAll(fd, head) && sendAll(fd, reply.body) && reply.endlessBody) {
                std::string chunk(64 * 1024, 'x');
                while (!stopping_ && sendAll(fd, chunk)) {
                }
            }
        }
    }
    // The number leaves the list while the descriptor is still open, as the parameter closes it
    // only after this lock is gone. The destructor thus cannot shut down a reused number.
    std::lock_guard lock(mutex_);
    std::erase(openConnections_, fd);
}

int unusedPort() {
    int port = 0;
    listenOnLoopback(port);  // closed again at once: nothing listens there now
    return port;
}

// The old value is copied before the change, since setenv may invalidate getenv's pointer. No
// previous value means the variable was unset, which differs from empty.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name))
        previous_ = old;
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace velmora::testing
