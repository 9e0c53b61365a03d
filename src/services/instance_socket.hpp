#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::services {

// The socket's file name: the identifier with "." and "-" turned into "_",
// then "_si.sock".
std::string instanceSocketName(std::string_view identifier);

// Where the socket lives, the one rule every launch of this version follows:
// in the user's own runtime folder when there is one (no other user can put
// a file there), else in "/tmp", where another user may have been first and
// the file found there is checked (see checkInstanceSocketOwner). A runtime
// folder whose path would not fit a socket address also means "/tmp".
std::string instanceSocketPath(std::string_view identifier,
                               const std::optional<std::filesystem::path>& runtimeDir);

// Succeeds when nothing is at `path` or what is there belongs to this user;
// a file of another user is an error saying so. Checked with lstat, so a
// link is judged by itself, not by what it points to.
Status checkInstanceSocketOwner(const std::string& path);

// The socket address for `path`; a path that does not fit sun_path is an
// error rather than a silently truncated name.
Result<sockaddr_un> unixSocketAddress(const std::string& path);

// The effective user id of the process at the other end of a connected Unix
// socket, as the kernel recorded it (SO_PEERCRED).
Result<uid_t> peerUid(int socket);

// Which file a path named when it was looked at. The change time rides
// along because a file system may give a removed file's inode number to the
// next file made.
struct SocketFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    friend bool operator==(const SocketFileIdentity& a, const SocketFileIdentity& b) {
        return a.device == b.device && a.inode == b.inode && a.changed.tv_sec == b.changed.tv_sec &&
               a.changed.tv_nsec == b.changed.tv_nsec;
    }
};

// The identity of the file at `path` when it is a socket of this user;
// anything else is an error. Checked with lstat: a link is not followed.
Result<SocketFileIdentity> ownSocketIdentity(const std::string& path);

// Owned by the application as a resource of the running instance: releasing
// it removes the socket file this process bound, so that the next launch
// starts cleanly. Whatever else sits at the path by then (a later instance's
// socket, another user's file) is left where it is. The removal happens
// under the instance lock, so no launch replaces the file in between.
class InstanceSocketGuard {
  public:
    InstanceSocketGuard(std::string path, SocketFileIdentity bound)
        : path_(std::move(path)), bound_(bound) {}
    InstanceSocketGuard(const InstanceSocketGuard&) = delete;
    InstanceSocketGuard& operator=(const InstanceSocketGuard&) = delete;
    ~InstanceSocketGuard();

  private:
    std::string path_;
    SocketFileIdentity bound_;
};

}  // namespace velmora::services
