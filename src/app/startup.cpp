#include "app/startup.hpp"

#include "app/app_menu.hpp"
#include "app/main_window.hpp"
#include "app/second_instance.hpp"
#include "bridge/bridge_scripts.hpp"
#include "services/dialog_service.hpp"
#include "services/opener_service.hpp"
#include "services/process_service.hpp"
#include "services/single_instance_service.hpp"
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

Status setupStep(shell::ShellHandle& app) {
    // The update task does not wait for the window, nor the window for it.
    return createMainWindow(app);
}

shell::ApplicationOptions applicationOptions(const std::string& invokeKey) {
    shell::ApplicationOptions options;
    options.invokeKey = invokeKey;
    options.bridgeScripts = bridge::renderBridgeScripts(invokeKey);
    options.setup = setupStep;
    options.buildMenu = buildAppMenu;
    options.onMenuAction = onAppMenuAction;
    return options;
}

}  // namespace velmora::app
