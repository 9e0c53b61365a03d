#include "app/startup.hpp"

#include "app/app_menu.hpp"
#include "app/main_window.hpp"
#include "app/navigation_policy.hpp"
#include "app/page_recovery.hpp"
#include "app/second_instance.hpp"
#include "base/one_shot.hpp"
#include "base/task_runtime.hpp"
#include "bridge/bridge_scripts.hpp"
#include "bridge/page_bridge.hpp"
#include "services/dialog_service.hpp"
#include "services/opener_service.hpp"
#include "services/process_service.hpp"
#include "services/single_instance_service.hpp"
#include "services/system_url_opener.hpp"
#include "services/window_state_service.hpp"
#include "update/updater_service.hpp"
#include "velmora/build_settings.hpp"

namespace velmora::app {

shell::ServiceRegistry registerServices() {
    shell::ServiceRegistry registry;
    registry.add(services::makeSingleInstanceService(onSecondInstance));
    registry.add(services::makeWindowStateService({}));
    registry.add(services::makeOpenerService(bridge::openerPageScript()));
    registry.add(update::makeUpdaterService());
    registry.add(services::makeDialogService(bridge::dialogPageScript()));
    registry.add(services::makeProcessService());
    return registry;
}

shell::ApplicationOptions applicationOptions(
    const std::string& invokeKey, std::function<void(shell::ShellHandle&)> startUpdates) {
    shell::ApplicationOptions options;
    options.invokeKey = invokeKey;
    // The one window is also the one web view, under the same label.
    options.bridgeScripts =
        bridge::renderBridgeScripts({invokeKey, build::osName, kMainWindowLabel, kMainWindowLabel});
    options.installBridge = bridge::installBridge;
    options.watchPage = PageRecovery::install;
    options.setup = [startUpdates](shell::ShellHandle& app) {
        // The update task does not wait for the window, nor the window for it.
        if (startUpdates)
            startUpdates(app);
        return createMainWindow(app);
    };
    options.buildMenu = buildAppMenu;
    options.onMenuAction = onAppMenuAction;
    options.navigationPolicy = [](shell::ShellHandle& app, const Url& url) {
        const auto& platform = app.config().platform;
        NavigationPolicy policy(platform, [&platform](const std::string& refused) {
            // The web view gets its answer once the URL has been handed over.
            // xdg-open may instead run the browser in the foreground until it
            // quits (desktops without a helper of their own), so the wait is
            // bounded and the opener finishes on a worker.
            auto [handedOver, done] = makeOneShot<bool>();
            TaskRuntime::shared().spawn(
                [program = platform.urlOpener, refused, handedOver]() mutable {
                    (void)services::SystemUrlOpener(program).open(refused);
                    handedOver.send(true);
                });
            (void)done.receiveFor(std::chrono::seconds(2));
        });
        return policy.decide(url);
    };
    return options;
}

}  // namespace velmora::app
