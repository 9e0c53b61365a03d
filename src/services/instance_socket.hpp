#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::services {

// "/tmp/" + the identifier with "." and "-" turned into "_" + "_si.sock".
std::string instanceSocketPath(std::string_view identifier);

// The socket address for `path`; a path that does not fit sun_path is an
// error rather than a silently truncated name.
Result<sockaddr_un> unixSocketAddress(const std::string& path);

// The effective user id of the process at the other end of a connected Unix
// socket, as the kernel recorded it (SO_PEERCRED).
Result<uid_t> peerUid(int socket);

// Owned by the application as a resource of the running instance: releasing
// it removes the socket file so that the next launch starts cleanly.
class InstanceSocketGuard {
  public:
    explicit InstanceSocketGuard(std::string path) : path_(std::move(path)) {}
    InstanceSocketGuard(const InstanceSocketGuard&) = delete;
    InstanceSocketGuard& operator=(const InstanceSocketGuard&) = delete;
    ~InstanceSocketGuard();

  private:
    std::string path_;
};

}  // namespace velmora::services
