/*
 * Holds both ends of the update check: the shell's side, which starts this program again and
 * decodes its answer, and the child's side, which fetches the manifest and encodes it. The
 * arguments built by the first are the ones the second reads, so they must change together.
 */
#include "app/update_check_process.hpp"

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

Result<update::FetchedManifest> fetch(int argc, char** argv, const AppConfig& config,
                                      std::span<const std::byte> engineImage) {
    if (argc != 2)
        return fail("the update check was started without the shell's executable");
    auto settings = update::loadUpdateSettings(config.services);
    if (!settings)
        return std::unexpected(settings.error());
    // Settings and context come before the engine, so a failure in either returns without loading
    // the module.
    auto context = update::prepareCheck(*settings, runningApp(config, argv[1]));
    if (!context)
        return std::unexpected(context.error());
    auto engine = loadUpdateEngine(engineImage, config.package.identifier);
    if (!engine)
        return std::unexpected(engine.error());
    return (*engine)->fetchManifest(*settings, *context);
}

}  // namespace

update::RunningApp runningApp(const AppConfig& config, const std::filesystem::path& executable) {
    return {config.package.versionText, config.platform.osName, config.platform.archName,
            update::bundleTypeOf(executable), executable};
}

Result<update::FetchedManifest> fetchInCheckProcess(const std::filesystem::path& executable) {
    // For "/opt/app/shell" the child gets argv {"shell", "/opt/app/shell"}: argc is 2 and argv[1]
    // is the installed path, which the child could not rely on /proc/self/exe to name.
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
    return startedAsAnswerChild(kCheckParentVariable);
}

int runCheckProcess(int argc, char** argv, const AppConfig& config,
                    std::span<const std::byte> engineImage) {
    if (!takeAnswerDuty(kCheckParentVariable, "update check"))
        return 1;
    // A failed fetch is encoded as an answer too, so the exit status is 0 whenever the answer was
    // sent, whether or not it carries a manifest.
    auto answer = update::encodeCheckAnswer(fetch(argc, argv, config, engineImage));
    return sendAnswer(answer) ? 0 : 1;
}

}  // namespace velmora::app
