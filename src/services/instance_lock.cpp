#include "services/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace velmora::services {

std::string instanceLockPath(std::string_view socketPath) {
    return std::string(socketPath) + ".lock";
}

Result<InstanceLock> InstanceLock::acquire(const std::string& path,
                                           std::chrono::milliseconds patience) {
    // O_NONBLOCK: a FIFO planted at the path must not hold the open up.
    const std::string alone = "; this instance runs without the hand-off";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd)
        return fail("cannot open " + path + ": " + std::strerror(errno) + alone);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail("cannot check " + path + ": " + std::strerror(errno) + alone);
    if (st.st_uid != ::geteuid()) {
        return fail(path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")" +
                    alone);
    }
    if (!S_ISREG(st.st_mode))
        return fail(path + " is not a regular file" + alone);

    // The holder only probes or binds, a matter of milliseconds: a short
    // pause between tries keeps the wait cheap without a thread of its own.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return InstanceLock(std::move(fd));
        if (errno != EWOULDBLOCK && errno != EINTR)
            return fail("cannot lock " + path + ": " + std::strerror(errno) + alone);
        if (Clock::now() >= deadline) {
            return fail(path + " stayed locked by another launch" + alone);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace velmora::services
