#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace velmora::services {

// How long a launch waits for the lock before it runs on its own.
inline constexpr std::chrono::milliseconds kInstanceLockPatience{10000};

// The lock file beside the instance socket: the socket's path + ".lock".
std::string instanceLockPath(std::string_view socketPath);

// An exclusive flock on the lock file, held for as long as the object lives.
// Every launch takes it around probe, unlink and bind, and the running
// instance around removing its socket at exit, so those steps of two
// processes never interleave.
//
// The file is created when missing (mode 0600) and never removed: a lock
// file that comes and goes lets two processes lock two different files. It
// is opened without following a link and must be a regular file of this
// user: in "/tmp" another user may have put something at the path first.
class InstanceLock {
  public:
    // Waits at most `patience` for another process to let go: a launch stopped
    // while it held the lock must not keep every later launch waiting.
    static Result<InstanceLock> acquire(const std::string& path,
                                        std::chrono::milliseconds patience);
    // The lock held through `fd`, taken earlier in this process: the
    // executable claims the launch, the application module goes on with it.
    static InstanceLock adopt(UniqueFd fd) { return InstanceLock(std::move(fd)); }
    // Gives up the object, not the lock: the descriptor stays open, held.
    int release() { return fd_.release(); }

  private:
    explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace velmora::services
