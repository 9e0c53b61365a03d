#include "base/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/spawn_setup.hpp"

extern char** environ;

namespace velmora {
namespace {

std::string osError(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<pid_t> spawn(const std::vector<std::string>& argv, bool newSession, int input = -1) {
    if (argv.empty())
        return fail("no program to run");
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
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (newSession)
        flags |= POSIX_SPAWN_SETSID;
    sigset_t empty;
    sigemptyset(&empty);
    setup.check(posix_spawnattr_setsigmask(&setup.attr, &empty));
    setup.check(posix_spawnattr_setflags(&setup.attr, flags));
    if (setup.error != 0)
        return fail("failed to run " + argv[0] + ": " + osError(setup.error));
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), environ);
    if (rc != 0)
        return fail("failed to run " + argv[0] + ": " + osError(rc));
    return pid;
}

}  // namespace

Result<int> runAndWait(const std::vector<std::string>& argv, int input) {
    auto pid = spawn(argv, false, input);
    if (!pid)
        return std::unexpected(pid.error());
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail("failed to wait for " + argv[0] + ": " + osError(errno));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return fail(argv[0] + " was terminated by signal " + std::to_string(WTERMSIG(status)));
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
