#include "update/staged_start_check.hpp"

#include <unistd.h>

#include "base/child_answer.hpp"
#include "update/shell_executable.hpp"
#include "update/version_binding.hpp"

namespace velmora::update {
namespace {

// A version is a few dozen bytes; anything longer is not an answer.
constexpr std::size_t kMaxAnswerBytes = 256;

Error refused(const std::string& why) {
    return Error("refusing the package: " + why);
}

}  // namespace

Status checkStagedStart(const StagedProgram& staged) {
    if (auto header = checkShellExecutable(staged.folder, staged.arch); !header)
        return std::unexpected(refused(header.error().message));
    auto answer = runForAnswer({
        .program = (staged.folder / kShellExecutable).string(),
        .argv = {kShellExecutable},
        // No display to open: whatever the program does, it shows no window.
        .environment = {std::string(kStartupCheckVariable) + "=" + std::to_string(::getpid()),
                        "DISPLAY", "WAYLAND_DISPLAY"},
        .maxBytes = kMaxAnswerBytes,
        .what = "the new version's start-up check",
        .timeLimit = staged.limit,
        .keepErrorBytes = 2048,
    });
    if (!answer)
        return std::unexpected(refused(answer.error().message));
    std::string version = *answer;
    if (!version.empty() && version.back() == '\n')
        version.pop_back();
    // A program that does not know the check runs as a shell, hands over to
    // the running one and exits 0 without a word.
    if (version.empty())
        return std::unexpected(
            refused("the new version's start-up check exited without answering its version"));
    if (version.find_first_of("\n\r") != std::string::npos || !sameVersion(version, staged.version))
        return std::unexpected(refused("its program says it is version " + version +
                                       ", but version " + staged.version + " was announced"));
    return {};
}

}  // namespace velmora::update
