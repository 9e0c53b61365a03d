#include "app/update_flow.hpp"

#include <unistd.h>

#include "app/update_prompt.hpp"
#include "app/update_task.hpp"
#include "base/task_runtime.hpp"
#include "services/message_dialog.hpp"
#include "update/download.hpp"
#include "update/installer.hpp"
#include "update/package_verification.hpp"
#include "update/privileged_move.hpp"
#include "update/update_check.hpp"
#include "update/update_context.hpp"
#include "update/updater_service.hpp"

namespace velmora::app {
namespace {

// From the task's worker: shown on the main thread, no parent window. A
// dialog that could not be shown, or whose answer never came, is "Depois".
std::optional<bool> askTheUser(shell::ShellHandle app, const std::string& title,
                               const std::string& message) {
    services::MessageDialogRequest request;
    request.title = title;
    request.message = message;
    request.buttons = {services::DialogButtons::Case::OkCancelCustom, {kUpdateNow, kUpdateLater}};
    auto result = services::showMessageDialog(app, std::move(request));
    if (!result)
        return std::nullopt;
    return *result == kUpdateNow;
}

}  // namespace

void startUpdateTask(shell::ShellHandle app, const update::LaunchRecord& launch) {
    TaskRuntime::shared().spawn([app, launch] {
        const auto& settings = update::registeredUpdateSettings(app);
        const auto& config = app.config();
        update::PkexecRunner privileged;
        UpdateSteps steps{
            .check = [&]() -> Result<std::optional<update::UpdateOffer>> {
                update::RunningApp running{config.package.versionText, config.platform.osName,
                                           config.platform.archName, update::kBundleType,
                                           launch.executable};
                return update::checkForUpdate(settings, running);
            },
            .ask = [&](const std::string& title,
                       const std::string& message) { return askTheUser(app, title, message); },
            .download = [](const update::UpdateOffer& offer) { return update::download(offer); },
            .verify = [&](const std::vector<std::uint8_t>& package,
                          const update::UpdateOffer& offer) -> Status {
                auto verified = update::verifyOfferedPackage(package, offer, settings.pubkey);
                if (!verified)
                    return std::unexpected(verified.error());
                return {};
            },
            .install =
                [&](const std::vector<std::uint8_t>& package, const update::UpdateOffer& offer) {
                    auto env = update::systemInstallEnvironment(
                        privileged, launch.executable.parent_path() / "velmora-swap");
                    return update::installPackage(package, offer.extractPath, env);
                },
            .restart = [app] { app.requestRestart(); },
            .log =
                [](const std::string& line) {
                    // One write, so the line is never interleaved with another.
                    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
                },
        };
        runUpdateTask(steps);
    });
}

}  // namespace velmora::app

extern "C" __attribute__((visibility("default"))) void velmora_start_update_task(
    const velmora::shell::ShellHandle* app, const velmora::update::LaunchRecord* launch) {
    static_assert(
        std::is_same_v<decltype(&velmora_start_update_task), velmora::app::StartUpdateTaskFn>);
    velmora::app::startUpdateTask(*app, *launch);
}
