/*
 * Proves that this program can load its own modules, then answers with its version. The answer is
 * sent only after both loads have succeeded, so a version received by the parent means that both
 * modules loaded here. Any failure ends in exit status 1.
 */
#include "app/startup_check_process.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "app/update_engine.hpp"
#include "base/child_answer.hpp"
#include "shell/deferred_platform.hpp"
#include "shell/module_image.hpp"
#include "update/staged_start_check.hpp"

namespace velmora::app {
namespace {

Status loadBoth(const AppConfig& config, std::span<const std::byte> backendImage,
                std::span<const std::byte> engineImage) {
    // Loaded as a window process loads it, every library bound at once; the
    // window system itself is never started.
    auto backend = shell::loadModuleImage(backendImage, config.package.identifier);
    if (!backend)
        return std::unexpected(backend.error());
    // The symbol is only looked up, not called, so no platform is created.
    if (!::dlsym(*backend, shell::kCreatePlatformSymbol))
        return fail(std::string("the window-system module has no ") + shell::kCreatePlatformSymbol);
    auto engine = loadUpdateEngine(engineImage, config.package.identifier);
    if (!engine)
        return std::unexpected(engine.error());
    return {};
}

}  // namespace

bool startedAsStartupCheck() {
    return startedAsAnswerChild(update::kStartupCheckVariable);
}

int runStartupCheck(const AppConfig& config, std::span<const std::byte> backendImage,
                    std::span<const std::byte> engineImage) {
    // Comes first: without the duty to answer, neither module is loaded.
    if (!takeAnswerDuty(update::kStartupCheckVariable, "start-up check"))
        return 1;
    if (auto loaded = loadBoth(config, backendImage, engineImage); !loaded) {
        std::string line = "velmora-desktop: " + loaded.error().message + "\n";
        // The result of the write is dropped, since the exit status already tells of the failure.
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
        return 1;
    }
    return sendAnswer(config.package.versionText + "\n") ? 0 : 1;
}

}  // namespace velmora::app
