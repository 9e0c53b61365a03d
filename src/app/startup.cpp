#include "app/startup.hpp"

#include <cstdio>

#include "app/app_menu.hpp"
#include "app/load_retry.hpp"
#include "app/main_window.hpp"
#include "app/navigation_policy.hpp"
#include "app/page_alerts.hpp"
#include "app/page_keys.hpp"
#include "app/page_recovery.hpp"
#include "app/refused_url_hand_over.hpp"
#include "app/second_instance.hpp"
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

shell::ServiceRegistry registerServices(std::shared_ptr<services::InstanceClaim> claim) {
    shell::ServiceRegistry registry;
    registry.add(
        services::makeSingleInstanceService(onSecondInstance, {.claim = std::move(claim)}));
    registry.add(services::makeWindowStateService({}));
    registry.add(services::makeOpenerService(bridge::openerPageScript()));
    registry.add(update::makeUpdaterService());
    registry.add(services::makeDialogService(bridge::dialogPageScript()));
    registry.add(services::makeProcessService());
    return registry;
}

// An empty `startUpdates` is accepted: the load hook and the timer still run, and do nothing.
shell::ApplicationOptions applicationOptions(
    const std::string& invokeKey, std::function<void(shell::ShellHandle&)> startUpdates) {
    shell::ApplicationOptions options;
    // The same key goes to the shell and, just below, into the page scripts, so the two sides
    // agree for this run.
    options.invokeKey = invokeKey;
    // The one window is also the one web view, under the same label.
    options.bridgeScripts =
        bridge::renderBridgeScripts({invokeKey, build::osName, kMainWindowLabel, kMainWindowLabel});
    options.installBridge = bridge::installBridge;
    // Main thread only: the page's hooks and the loop's timers run there.
    auto updatesStarted = std::make_shared<bool>(false);
    auto startUpdatesOnce = [startUpdates, updatesStarted](shell::ShellHandle& app) {
        // The flag is set before the call, so a second trigger, even one arriving from inside
        // `startUpdates`, returns at once.
        if (*updatesStarted || !startUpdates)
            return;
        *updatesStarted = true;
        startUpdates(app);
    };
    options.watchPage = [startUpdatesOnce](shell::ShellHandle& app, const std::string& label,
                                           shell::WebViewHooks& hooks) {
        PageRecovery::install(app, label, hooks);
        LoadRetry::install(app, label, hooks);
        // Recovery and retry are installed for whichever label is passed in; only the main
        // window's page may start the updates.
        if (label == kMainWindowLabel) {
            // `app` is captured by value because the hook runs after watchPage has returned and
            // its reference parameter is gone.
            hooks.onLoadFinished = [startUpdatesOnce, app](shell::WebView&) mutable {
                startUpdatesOnce(app);
            };
        }
    };
    options.addPageKeys = PageKeys::install;
    options.addPageAlerts = installPageAlerts;
    options.setup = [startUpdatesOnce](shell::ShellHandle& app) {
        auto created = createMainWindow(app);
        // Posted whatever `created` holds; the result of making the window goes back to the caller
        // unchanged.
        app.platform().eventLoop().postAfter(
            kUpdatesAtTheLatest, [startUpdatesOnce, app]() mutable { startUpdatesOnce(app); });
        return created;
    };
    options.buildMenu = buildAppMenu;
    options.onMenuAction = onAppMenuAction;
    // Made with the first refused URL, once the configuration is known; the
    // web view gets its answer at once, whatever the opener does.
    auto handOver = std::make_shared<std::unique_ptr<RefusedUrlHandOver>>();
    // The lambda holds a shared pointer to the unique pointer, so copies of this callback still
    // find one hand-over, and with it one count of URLs per second.
    options.navigationPolicy = [handOver](shell::ShellHandle& app, const Url& url) {
        const auto& platform = app.config().platform;
        if (!*handOver) {
            auto opener = std::make_shared<services::PatientUrlOpener>(
                platform.urlOpener, std::chrono::seconds(2), RefusedUrlHandOver::kPerSecond);
            *handOver = std::make_unique<RefusedUrlHandOver>(
                [opener](const std::string& refused) { opener->open(refused); },
                [](std::string_view line) {
                    // A string_view need not end in a null byte, so its length is passed along
                    // with the pointer.
                    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
                });
        }
        // A new policy is built for each decision. It can hold `handOver` by reference because it
        // does not outlive this call.
        NavigationPolicy policy(platform, [&handOver](const std::string& refused) {
            (void)(*handOver)->submit(refused);
        });
        return policy.decide(url);
    };
    return options;
}

}  // namespace velmora::app
