/*
 * Runs the update as a straight chain of steps in which each one needs the success of the one
 * before, so a package that fails verification is never installed.
 */
#include "app/update_task.hpp"

#include "app/update_prompt.hpp"

namespace velmora::app {

void runUpdateTask(const UpdateSteps& steps) {
    auto failed = [&](const Error& error) { steps.log("atualização: " + error.message + "\n"); };

    auto checked = steps.check();
    if (!checked) {
        failed(checked.error());
        if (checked.error().network && steps.whenNetworkBack) {
            UpdateSteps once = steps;
            // A copy, because the callback may run after this call has returned and `steps` is
            // gone. With its whenNetworkBack cleared, a second network failure is only logged.
            once.whenNetworkBack = nullptr;
            steps.whenNetworkBack([once] { runUpdateTask(once); });
        }
        return;
    }
    if (!*checked)
        return;  // up to date: nothing to say
    const update::UpdateOffer& offer = **checked;

    auto answer = steps.ask(kUpdateTitle, updateMessage(offer.version, offer.currentVersion));
    if (!answer.value_or(false))
        return;

    auto package = steps.download(offer);
    if (!package)
        return failed(package.error());
    if (auto verified = steps.verify(*package, offer); !verified)
        return failed(verified.error());
    if (auto installed = steps.install(*package, offer); !installed) {
        return failed(installed.error());
    }
    steps.restart();
}

}  // namespace velmora::app
