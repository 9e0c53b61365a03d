/*
 * Starts programs from an argument list and collects their exit statuses. Every path goes through
 * one spawn helper that sets up streams, signals and session. Callers then either block until the
 * child ends, keep a handle that polls a process descriptor with a time limit, or leave the child
 * alone in its own session. Waiting reaps the child, so each pid may be waited for successfully
 * only once.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/spawn_setup.hpp"
#include "base/start_environment.hpp"

namespace velmora {
namespace {

std::string osError(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<pid_t> spawn(const std::vector<std::string>& argv, bool newSession, int input = -1) {
    if (argv.empty())
        return fail("no program to run");
    // The pointers borrow the strings in argv, which outlive the spawn call; the closing null ends
    // the list as exec requires.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    SpawnSetup setup;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fd == 0 && input >= 0) {
            setup.check(posix_spawn_file_actions_adddup2(&setup.actions, input, 0));
            continue;
        }
        setup.check(posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                                     fd == 0 ? O_RDONLY : O_WRONLY, 0));
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession)
        flags |= POSIX_SPAWN_SETSID;
    sigset_t empty;
    sigemptyset(&empty);
    setup.check(posix_spawnattr_setsigmask(&setup.attr, &empty));
    // An ignored SIGPIPE is inherited across exec, and a child that writes
    // to a closed pipe would then spin on EPIPE instead of ending.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    setup.check(posix_spawnattr_setsigdefault(&setup.attr, &pipeSignal));
    setup.check(posix_spawnattr_setflags(&setup.attr, flags));
    // Tested once, after the whole setup, so a failed step stops the launch before any child
    // exists.
    if (setup.error != 0)
        return fail("failed to run " + argv[0] + ": " + osError(setup.error));
    pid_t pid = -1;
    // The error comes back as the return value, not through errno.
    int rc = posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(),
                          childEnvironment());
    if (rc != 0)
        return fail("failed to run " + argv[0] + ": " + osError(rc));
    return pid;
}

// Retries when a signal interrupts the wait. A normal exit yields its code, even a nonzero one;
// only a death by signal or a failed wait is an error.
Result<int> reap(pid_t pid, const std::string& name) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail("failed to wait for " + name + ": " + osError(errno));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return fail(name + " was terminated by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace

Result<int> runAndWait(const std::vector<std::string>& argv, int input) {
    auto pid = spawn(argv, false, input);
    if (!pid)
        return std::unexpected(pid.error());
    return reap(*pid, argv[0]);
}

Result<ChildProcess> startChild(const std::vector<std::string>& argv) {
    auto pid = spawn(argv, false);
    if (!pid)
        return std::unexpected(pid.error());
    // By number: this glibc's header declares the wrapper without C linkage.
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    // The error number is saved first because reaping may overwrite errno. This path blocks until
    // the child ends, but leaves no zombie behind.
    if (!exited) {
        // Without a descriptor the child can only be waited for in full.
        int err = errno;
        (void)reap(*pid, argv[0]);
        return fail("failed to watch " + argv[0] + ": " + osError(err));
    }
    return ChildProcess(*pid, std::move(exited), argv[0]);
}

// Call again only after an empty result: once a status has been returned the child is reaped and
// the pid no longer belongs to it.
std::optional<Result<int>> ChildProcess::waitFor(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Recomputed on each pass, so interrupted polls do not extend the limit. A time already
        // past becomes 0, which still checks once without blocking.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watch{exited_.get(), POLLIN, 0};
        int ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0)
            return reap(pid_, name_);
        if (ready == 0)
            return std::nullopt;
        if (errno != EINTR)
            return Result<int>(fail("failed to wait for " + name_ + ": " + osError(errno)));
    }
}

Status spawnDetached(const std::vector<std::string>& argv) {
    // Its own session keeps it alive when our terminal or process group goes;
    // callers exit right after, so the child is re-parented and never waited.
    auto pid = spawn(argv, true);
    if (!pid)
        return std::unexpected(pid.error());
    return {};
}

}  // namespace velmora
