#include "app/update_check_process.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/update_engine.hpp"
#include "base/child_answer.hpp"
#include "base/start_environment.hpp"
#include "update/check_answer.hpp"
#include "update/update_context.hpp"
#include "update/updater_service.hpp"

namespace velmora::app {
namespace {

// The shell that started this process, or 0 when none did.
pid_t expectedParent() {
    const char* value = startEnv(kCheckParentVariable);
    if (!value || !*value)
        return 0;
    char* end = nullptr;
    errno = 0;
    long pid = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || pid <= 1)
        return 0;
    return static_cast<pid_t>(pid);
}

Result<update::FetchedManifest> fetch(int argc, char** argv, const AppConfig& config,
                                      std::span<const std::byte> engineImage) {
    if (argc != 2)
        return fail("the update check was started without the shell's executable");
    auto settings = update::loadUpdateSettings(config.services);
    if (!settings)
        return std::unexpected(settings.error());
    auto context = update::prepareCheck(*settings, runningApp(config, argv[1]));
    if (!context)
        return std::unexpected(context.error());
    auto engine = loadUpdateEngine(engineImage, config.package.identifier);
    if (!engine)
        return std::unexpected(engine.error());
    return (*engine)->fetchManifest(*settings, *context);
}

bool writeAll(int fd, const std::string& text) {
    for (std::size_t written = 0; written < text.size();) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

update::RunningApp runningApp(const AppConfig& config, const std::filesystem::path& executable) {
    return {config.package.versionText, config.platform.osName, config.platform.archName,
            update::kBundleType, executable};
}

Result<update::FetchedManifest> fetchInCheckProcess(const std::filesystem::path& executable) {
    AnswerRequest request{
        .program = "/proc/self/exe",
        .argv = {executable.filename().string(), executable.string()},
        .environment = {std::string(kCheckParentVariable) + "=" + std::to_string(::getpid())},
        .maxBytes = update::kMaxCheckAnswerBytes,
        .what = "the update check",
    };
    auto answer = runForAnswer(request);
    if (!answer)
        return std::unexpected(answer.error());
    return update::decodeCheckAnswer(*answer);
}

bool startedAsCheckProcess() {
    return expectedParent() != 0;
}

int runCheckProcess(int argc, char** argv, const AppConfig& config,
                    std::span<const std::byte> engineImage) {
    // Ends with the shell that waits for it, even one killed outright; a
    // shell already gone before this line leaves nobody to answer.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return 1;  // could outlive its shell: the shell reports the failed check
    struct stat answerFd {};
    if (::getppid() != expectedParent() || ::fstat(kAnswerFd, &answerFd) != 0 ||
        !S_ISFIFO(answerFd.st_mode)) {
        // Said, not silent: a stray variable in a user's environment must not
        // look like a shell that will not start.
        std::string line =
            std::string("velmora-desktop: ") + kCheckParentVariable +
            " is set, but no shell is waiting for this update check; nothing to do\n";
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
        return 1;
    }
    // Whatever else the shell had open without close-on-exec is not ours. A
    // kernel without close_range leaves them open until this process ends.
    (void)::close_range(kAnswerFd + 1, ~0U, 0);
    auto answer = update::encodeCheckAnswer(fetch(argc, argv, config, engineImage));
    bool sent = writeAll(kAnswerFd, answer);
    return sent && ::close(kAnswerFd) == 0 ? 0 : 1;
}

}  // namespace velmora::app
