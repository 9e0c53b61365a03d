#include "app/startup.hpp"

#include "app/app_menu.hpp"
#include "app/main_window.hpp"
#include "app/navigation_policy.hpp"
#include "app/second_instance.hpp"
#include "app/update_flow.hpp"
#include "bridge/bridge_scripts.hpp"
#include "services/dialog_service.hpp"
#include "services/opener_service.hpp"
#include "services/process_service.hpp"
#include "services/single_instance_service.hpp"
#include "services/system_url_opener.hpp"
#include "services/window_state_service.hpp"
#include "update/updater_service.hpp"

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

shell::ApplicationOptions applicationOptions(const std::string& invokeKey,
                                             const update::LaunchRecord& launch) {
    shell::ApplicationOptions options;
    options.invokeKey = invokeKey;
    options.bridgeScripts = bridge::renderBridgeScripts(invokeKey);
    options.setup = [launch](shell::ShellHandle& app) {
        // The update task does not wait for the window, nor the window for it.
        startUpdateTask(app, launch);
        return createMainWindow(app);
    };
    options.buildMenu = buildAppMenu;
    options.onMenuAction = onAppMenuAction;
    options.navigationPolicy = [](shell::ShellHandle& app, const Url& url) {
        const auto& platform = app.config().platform;
        NavigationPolicy policy(platform, [&platform](const std::string& refused) {
            // The main thread waits for the opener on purpose: the web view
            // gets its answer only after the URL has been handed over.
            (void)services::SystemUrlOpener(platform.urlOpener).open(refused);
        });
        return policy.decide(url);
    };
    return options;
}

}  // namespace velmora::app
