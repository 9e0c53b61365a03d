#include "base/child_answer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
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
    for (const auto& mine : added) {
        if (mine.find('=') != std::string::npos)
            merged.push_back(mine);
    }
    return merged;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// What the child wrote on its standard error, as one line of text.
std::string oneLine(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "; ";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string durationText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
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

// A pipe whose write end goes to the child as `childFd`: the end kept here
// reads without blocking, the child's end sits above the target number so
// the move onto it is a real dup2 that survives exec.
struct ChildPipe {
    UniqueFd reader;
    UniqueFd writer;
};

Result<ChildPipe> childPipe(int childFd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(osError(errno));
    ChildPipe pipe{UniqueFd(ends[0]), UniqueFd(::fcntl(ends[1], F_DUPFD_CLOEXEC, childFd + 1))};
    const int dupError = errno;
    ::close(ends[1]);
    if (!pipe.writer)
        return fail(osError(dupError));
    int flags = ::fcntl(pipe.reader.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe.reader.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(osError(errno));
    return pipe;
}

// Reads what is there now. False once the pipe has ended or failed.
enum class Drained { Open, Ended, Failed };
Drained drain(int fd, std::string& into, std::size_t keep, bool& overflow) {
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN ? Drained::Open : Drained::Failed;
        if (n == 0)
            return Drained::Ended;
        std::size_t room = keep - std::min(keep, into.size());
        if (static_cast<std::size_t>(n) > room)
            overflow = true;
        into.append(chunk, std::min(room, static_cast<std::size_t>(n)));
    }
}

}  // namespace

Result<std::string> runForAnswer(const AnswerRequest& request) {
    auto startError = [&](const Error& e) {
        return fail("could not start " + request.what + ": " + e.message);
    };
    auto answerPipe = childPipe(kAnswerFd);
    if (!answerPipe)
        return startError(answerPipe.error());
    std::optional<ChildPipe> errorPipe;
    if (request.keepErrorBytes > 0) {
        auto made = childPipe(STDERR_FILENO);
        if (!made)
            return startError(made.error());
        errorPipe = std::move(*made);
    }

    SpawnSetup setup;
    setup.check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
    setup.check(
        posix_spawn_file_actions_adddup2(&setup.actions, answerPipe->writer.get(), kAnswerFd));
    if (errorPipe) {
        setup.check(posix_spawn_file_actions_adddup2(&setup.actions, errorPipe->writer.get(),
                                                     STDERR_FILENO));
    }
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
        return startError(Error(osError(setup.error)));

    auto args = request.argv;
    auto env = mergedEnvironment(request.environment);
    auto argList = pointers(args);
    auto envList = pointers(env);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attr,
                           argList.data(), envList.data());
    // The child's copies are the only ones left: its exit ends the pipes.
    answerPipe->writer.reset();
    if (errorPipe)
        errorPipe->writer.reset();
    if (rc != 0)
        return startError(Error(osError(rc)));
    // The child's end, so a child that leaves a process holding the pipes
    // open does not hold the caller once the child itself is gone. Without
    // it (an old kernel) the pipes' end is the only sign.
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (request.timeLimit)
        deadline = Clock::now() + *request.timeLimit;
    std::string answer, errors;
    bool answerOpen = true, errorsOpen = errorPipe.has_value(), tooLong = false, ignored = false;
    bool timedOut = false, childGone = false;
    std::optional<Error> readError;
    auto readBoth = [&] {
        if (answerOpen) {
            auto state = drain(answerPipe->reader.get(), answer, request.maxBytes, tooLong);
            answerOpen = state == Drained::Open;
            if (state == Drained::Failed)
                readError =
                    Error("could not read what " + request.what + " answered: " + osError(errno));
        }
        if (errorsOpen) {
            auto state = drain(errorPipe->reader.get(), errors, request.keepErrorBytes, ignored);
            errorsOpen = state == Drained::Open;
        }
        if (tooLong && !readError)
            readError = Error(request.what + " answered more than " +
                              std::to_string(request.maxBytes) + " bytes");
    };
    while ((answerOpen || errorsOpen) && !readError && !childGone) {
        pollfd fds[3];
        nfds_t count = 0;
        auto watch = [&](int fd) { fds[count++] = {fd, POLLIN, 0}; };
        if (answerOpen)
            watch(answerPipe->reader.get());
        if (errorsOpen)
            watch(errorPipe->reader.get());
        if (exited)
            watch(exited.get());
        int wait = -1;
        if (deadline) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            wait = static_cast<int>(std::min<long long>(left, 60000));
        }
        int ready = ::poll(fds, count, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            readError = Error("could not wait for " + request.what + ": " + osError(errno));
            break;
        }
        if (exited && (fds[count - 1].revents & POLLIN))
            childGone = true;  // all it wrote is in the pipes now
        readBoth();
    }
    if (readError || timedOut)
        ::kill(pid, SIGKILL);  // nothing it says now can be used
    auto ended = waitFor(pid, request.what);
    auto withErrors = [&](std::string message) -> Result<std::string> {
        if (!errors.empty())
            message += ": " + oneLine(errors);
        return fail(std::move(message));
    };
    if (timedOut)
        return withErrors(request.what + " did not finish within " +
                          durationText(*request.timeLimit));
    if (readError)
        return withErrors(readError->message);
    if (!ended)
        return withErrors(ended.error().message);
    return answer;
}

namespace {

// The parent named by `variable`, or 0 when none is.
pid_t expectedParent(const char* variable) {
    const char* value = startEnv(variable);
    if (!value || !*value)
        return 0;
    char* end = nullptr;
    errno = 0;
    long pid = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || pid <= 1)
        return 0;
    return static_cast<pid_t>(pid);
}

}  // namespace

bool startedAsAnswerChild(const char* variable) {
    return expectedParent(variable) != 0;
}

bool takeAnswerDuty(const char* variable, const char* what) {
    // Ends with the parent that waits for it, even one killed outright; a
    // parent already gone before this line leaves nobody to answer.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;  // could outlive its parent: the parent reports the failure
    struct stat answerFd {};
    if (::getppid() != expectedParent(variable) || ::fstat(kAnswerFd, &answerFd) != 0 ||
        !S_ISFIFO(answerFd.st_mode)) {
        std::string line = std::string("velmora-desktop: ") + variable +
                           " is set, but no shell is waiting for this " + what +
                           "; nothing to do\n";
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
        return false;
    }
    // Whatever else the parent had open without close-on-exec is not ours. A
    // kernel without close_range leaves them open until this process ends.
    (void)::close_range(kAnswerFd + 1, ~0U, 0);
    return true;
}

bool sendAnswer(const std::string& answer) {
    for (std::size_t written = 0; written < answer.size();) {
        ssize_t n = ::write(kAnswerFd, answer.data() + written, answer.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return ::close(kAnswerFd) == 0;
}

}  // namespace velmora
