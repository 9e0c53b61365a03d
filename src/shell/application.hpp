#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "base/url.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::shell {

// What the program plugs into the shell: its own decisions and the bridge.
struct ApplicationOptions {
    std::string invokeKey;
    // Rendered bridge scripts, injected before the services' page scripts.
    std::vector<std::string> bridgeScripts;
    std::function<Status(ShellHandle&)> setup;
    // Asked for every parsed navigation URL; false refuses it.
    std::function<bool(ShellHandle&, const Url&)> navigationPolicy;
    // Adds the bridge's schemes and message handler to a web view's hooks.
    std::function<void(ShellHandle&, WebViewHooks&)> installBridge;
    // Adds what keeps the page of the window with this label live: the
    // reaction to its process ending or no longer answering.
    std::function<void(ShellHandle&, const std::string& label, WebViewHooks&)> watchPage;
    // Adds the page's keys (reload, zoom) to a web view's hooks.
    std::function<void(ShellHandle&, const std::string& label, WebViewHooks&)> addPageKeys;
    // Adds what the page's alerts may do: permissions, notifications, sound.
    std::function<void(ShellHandle&, const std::string& label, WebViewHooks&)> addPageAlerts;
    // The default menu, built while the application is built.
    std::function<Result<MenuBar>(ShellHandle&)> buildMenu;
    std::function<void(ShellHandle&, MenuAction)> onMenuAction;
};

struct AppState {
    std::shared_ptr<const AppConfig> config;
    Platform* platform = nullptr;
    ServiceRegistry registry;
    ApplicationOptions options;

    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;  // main thread
    std::mutex resourcesMutex;
    std::vector<std::shared_ptr<void>> resources;
    std::mutex statesMutex;
    std::map<std::type_index, std::shared_ptr<void>> states;

    std::atomic<bool> restartPending{false};
    std::mutex relaunchMutex;
    std::function<void()> relaunch;
    std::atomic<bool> exited{false};
};

inline std::string setupFailedMessage(std::string_view error) {
    return "Failed to setup app: error encountered during setup hook: " + std::string(error);
}

// The application object: built once, run once.
class Application {
  public:
    Application(std::shared_ptr<const AppConfig> config, ServiceRegistry registry,
                Platform& platform, ApplicationOptions options);

    // Menu, then the services' initialisation in registry order. A service may
    // end the process here (a launch handed to the running instance).
    Status build();

    // Runs the event loop; at its ready event, the set-up step. When the loop
    // ends, runs the exit sequence and returns the process's exit status (a
    // pending restart relaunches first).
    int run();

    ShellHandle handle() const { return ShellHandle(state_); }

    // Every service's exit event in registry order, then the resources in one
    // sweep, then the windows. Runs once, whatever calls it first.
    static void exitSequence(AppState& state);

  private:
    std::shared_ptr<AppState> state_;
};

}  // namespace velmora::shell
