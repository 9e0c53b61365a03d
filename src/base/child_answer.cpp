#include "base/child_answer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/spawn_setup.hpp"
#include "base/start_environment.hpp"
#include "base/unique_fd.hpp"

namespace velmora {
namespace {

std::string osError(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& added) {
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> merged;
    for (char* const* entry = childEnvironment(); *entry; ++entry) {
        bool replaced = false;
        for (const auto& mine : added)
            replaced = replaced || nameOf(*entry) == nameOf(mine);
        if (!replaced)
            merged.emplace_back(*entry);
    }
    merged.insert(merged.end(), added.begin(), added.end());
    return merged;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

Status waitFor(pid_t pid, const std::string& what) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail("could not wait for " + what + ": " + osError(errno));
    }
    if (WIFSIGNALED(status))
        return fail(what + " was ended by signal " + std::to_string(WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0)
        return fail(what + " failed with status " + std::to_string(WEXITSTATUS(status)));
    return {};
}

}  // namespace

Result<std::string> runForAnswer(const AnswerRequest& request) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail("could not start " + request.what + ": " + osError(errno));
    UniqueFd reader(ends[0]);
    // Above the answer's number, so the move onto it is a real dup2 that
    // leaves the child's copy open across exec.
    UniqueFd writer(::fcntl(ends[1], F_DUPFD_CLOEXEC, kAnswerFd + 1));
    const int dupError = errno;
    ::close(ends[1]);
    if (!writer)
        return fail("could not start " + request.what + ": " + osError(dupError));

    SpawnSetup setup;
    setup.check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
    setup.check(posix_spawn_file_actions_adddup2(&setup.actions, writer.get(), kAnswerFd));
    sigset_t none;
    sigemptyset(&none);
    setup.check(posix_spawnattr_setsigmask(&setup.attr, &none));
    // An ignored SIGPIPE would be inherited; the child gets the default.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    setup.check(posix_spawnattr_setsigdefault(&setup.attr, &pipeSignal));
    setup.check(
        posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    if (setup.error != 0)
        return fail("could not start " + request.what + ": " + osError(setup.error));

    auto args = request.argv;
    auto env = mergedEnvironment(request.environment);
    auto argList = pointers(args);
    auto envList = pointers(env);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attr,
                           argList.data(), envList.data());
    writer.reset();  // the child's copy is the only one left: its exit ends the answer
    if (rc != 0)
        return fail("could not start " + request.what + ": " + osError(rc));

    std::string answer;
    char chunk[65536];
    std::optional<Error> readError;
    for (;;) {
        ssize_t n = ::read(reader.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readError =
                Error("could not read what " + request.what + " answered: " + osError(errno));
            break;
        }
        if (n == 0)
            break;
        if (answer.size() + static_cast<std::size_t>(n) > request.maxBytes) {
            readError = Error(request.what + " answered more than " +
                              std::to_string(request.maxBytes) + " bytes");
            break;
        }
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    if (readError)
        ::kill(pid, SIGKILL);  // nothing it says now can be used
    auto ended = waitFor(pid, request.what);
    if (readError)
        return std::unexpected(*readError);
    if (!ended)
        return std::unexpected(ended.error());
    return answer;
}

}  // namespace velmora
