#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace velmora::testing {

struct RecordedRequest {
    std::string target;                          // as sent: a path, or a whole URL to a proxy
    std::map<std::string, std::string> headers;  // names in lower case
};

struct CannedReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Replaces the computed Content-Length; an empty text sends none and
    // ends the body by closing the connection.
    std::optional<std::string> contentLength;
    bool stallBeforeReply = false;  // keep the connection open, say nothing
    bool endlessBody = false;       // after the headers, send bytes until the client leaves
};

// A plain HTTP/1.1 server on 127.0.0.1 that answers each request from a
// handler and records what it received. One thread per connection, so a
// stalled reply does not hold back the others. Stops in the destructor.
class LoopbackServer {
  public:
    using Handler = std::function<CannedReply(const RecordedRequest&)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::vector<RecordedRequest> requests() const;

  private:
    void acceptLoop();
    void serve(UniqueFd connection);

    Handler handler_;
    UniqueFd listener_;
    UniqueFd wakeRead_, wakeWrite_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> openConnections_;
    std::vector<RecordedRequest> requests_;
};

// A loopback port on which nothing listens.
int unusedPort();

// Sets (or, with no value, removes) an environment variable until the end of
// the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace velmora::testing
