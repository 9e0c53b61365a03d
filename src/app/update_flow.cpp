#include "app/update_flow.hpp"

#include <unistd.h>

#include <utility>

#include "app/update_check_process.hpp"
#include "app/update_engine.hpp"
#include "app/update_prompt.hpp"
#include "app/update_task.hpp"
#include "base/task_runtime.hpp"
#include "services/message_dialog.hpp"
#include "services/window_state_file.hpp"
#include "update/privileged_move.hpp"
#include "update/rollout.hpp"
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

// A release in a staged rollout is offered once its share passes this
// install's draw; before that the shell says nothing, as with no update.
Result<std::optional<update::UpdateOffer>> reachingThisInstall(update::UpdateOffer offer,
                                                               const std::string& identifier) {
    auto folder = services::appConfigDir(identifier);
    if (!folder)
        return std::unexpected(folder.error());
    auto draw = update::installDraw(*folder / "rollout-draw", identifier);
    if (!draw)
        return std::unexpected(draw.error());
    if (!update::reachesInstall(*offer.rollout, std::chrono::system_clock::now(), *draw))
        return update::CheckOutcome{};
    return offer;
}

// The task's steps. They own what they use, so a second run (a check that
// failed for the network, run again when it is back) outlives the first.
UpdateSteps updateSteps(shell::ShellHandle app, const update::LaunchRecord& launch,
                        std::span<const std::byte> engineImage) {
    const auto& settings = update::registeredUpdateSettings(app);
    auto engine = [app, engineImage] {
        return loadUpdateEngine(engineImage, app.config().package.identifier);
    };
    auto privileged = std::make_shared<update::PkexecRunner>();
    return UpdateSteps{
        .check = [app, launch, &settings]() -> Result<std::optional<update::UpdateOffer>> {
            const auto& config = app.config();
            auto context = update::prepareCheck(settings, runningApp(config, launch.executable));
            if (!context)
                return std::unexpected(context.error());
            auto fetched = fetchInCheckProcess(launch.executable);
            if (!fetched)
                return std::unexpected(fetched.error());
            if (!fetched->manifest)
                return update::CheckOutcome{};
            auto offer = update::offerFor(settings, *context, std::move(*fetched->manifest));
            if (!offer || !*offer || !(*offer)->rollout)
                return offer;
            return reachingThisInstall(std::move(**offer), config.package.identifier);
        },
        .ask = [app](const std::string& title,
                     const std::string& message) { return askTheUser(app, title, message); },
        .download =
            [engine](const update::UpdateOffer& offer) -> Result<std::vector<std::uint8_t>> {
            auto loaded = engine();
            if (!loaded)
                return std::unexpected(loaded.error());
            return (*loaded)->download(offer);
        },
        .verify = [engine, &settings](const std::vector<std::uint8_t>& package,
                                      const update::UpdateOffer& offer) -> Status {
            auto loaded = engine();
            if (!loaded)
                return std::unexpected(loaded.error());
            return (*loaded)->verify(package, offer, settings.pubkey);
        },
        .install = [engine, privileged, launch](const std::vector<std::uint8_t>& package,
                                                const update::UpdateOffer& offer) -> Status {
            auto loaded = engine();
            if (!loaded)
                return std::unexpected(loaded.error());
            return (*loaded)->install(package, offer, *privileged,
                                      launch.executable.parent_path() / "velmora-swap");
        },
        .restart = [app] { app.requestRestart(); },
        .log =
            [](const std::string& line) {
                // One write, so the line is never interleaved with another.
                [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
            },
        .whenNetworkBack =
            [app](std::function<void()> again) {
                // The monitor lives on the main thread; the run goes back to
                // the pool. Every change the monitor reports while the
                // network is up finds `again` already taken.
                app.runOnMain([app, again = std::move(again)]() mutable {
                    auto pending = std::make_shared<std::function<void()>>(std::move(again));
                    app.platform().watchNetwork([pending](bool available) {
                        if (!available || !*pending)
                            return;
                        TaskRuntime::shared().spawn(std::exchange(*pending, nullptr));
                    });
                });
            },
    };
}

}  // namespace

void startUpdateTask(shell::ShellHandle app, const update::LaunchRecord& launch,
                     std::span<const std::byte> engineImage) {
    TaskRuntime::shared().spawn(
        [steps = updateSteps(app, launch, engineImage)] { runUpdateTask(steps); });
}

}  // namespace velmora::app
