#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

#include "base/error.hpp"
#include "config/app_config.hpp"
#include "shell/platform.hpp"
#include "shell/service_registry.hpp"

namespace velmora::shell {

struct AppState;

// The running application, as the set-up step, the services and background
// tasks reach it. Cheap to copy; valid for the life of the process.
class ShellHandle {
  public:
    explicit ShellHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

    const AppConfig& config() const;
    std::shared_ptr<const AppConfig> sharedConfig() const;
    const ServiceRegistry& registry() const;
    const std::string& invokeKey() const;

    // Main thread only.
    Platform& platform() const;
    Window* window(std::string_view label) const;
    // Creates a window with the shell's web view hooks, then runs the
    // services' window-creation hooks in registry order.
    Result<Window*> createWindow(const WindowSpec& desc) const;

    // Any thread. Work runs on the main thread in the order it was sent; on
    // the main thread itself it is queued too, never run inline.
    void runOnMain(std::function<void()> work) const;
    bool isMainThread() const;

    // Any thread: ends the event loop; the process then exits with status 0.
    void requestExit(int exitCode = 0) const;
    // From a worker: marks a restart, ends the loop and never returns; the
    // main thread relaunches after the ordinary exit sequence. On the main
    // thread: runs the exit sequence and the relaunch at once.
    [[noreturn]] void requestRestart() const;
    // Called by the exit sequence when a restart is pending.
    void setRelauncher(std::function<void()> relaunch) const;

    // Owned by the application; released in one sweep when the loop ends.
    void addResource(std::shared_ptr<void> resource) const;

    // A service's shared state, created on first use.
    template <class T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(stateFor(
            typeid(T), [] { return std::static_pointer_cast<void>(std::make_shared<T>()); }));
    }

  private:
    friend class Application;
    std::shared_ptr<void> stateFor(std::type_index type,
                                   std::function<std::shared_ptr<void>()> make) const;
    std::shared_ptr<AppState> state_;
};

}  // namespace velmora::shell
