/*
 * Drives the application's life over one AppState shared by the Application and its handles.
 * Building installs the menu and initializes the services, running enters the platform's event
 * loop and calls the set-up hook, and leaving the loop leads to the exit sequence. In between,
 * handles create and look up windows, post work to the main thread, and ask for an exit or a
 * restart. Windows belong to the state's map; resources, per-type states and the relauncher each
 * have their own mutex.
 */
#include "shell/application.hpp"

#include <thread>

#include "base/fatal.hpp"

namespace velmora::shell {

// ---- ShellHandle ------------------------------------------------------------

const AppConfig& ShellHandle::config() const {
    return *state_->config;
}
std::shared_ptr<const AppConfig> ShellHandle::sharedConfig() const {
    return state_->config;
}
const ServiceRegistry& ShellHandle::registry() const {
    return state_->registry;
}
const std::string& ShellHandle::invokeKey() const {
    return state_->options.invokeKey;
}
Platform& ShellHandle::platform() const {
    return *state_->platform;
}

// Returns a borrowed pointer, or null for an unknown label. It is valid only while the map holds
// the window, so look it up again rather than keep it. The map has no lock and belongs to the main
// thread.
Window* ShellHandle::window(std::string_view label) const {
    auto it = state_->windows.find(label);
    return it == state_->windows.end() ? nullptr : it->second.get();
}

// Assembles the web view's hooks, has the platform create the window, stores it under its label
// and then tells the services. The map keeps ownership, and the caller gets a plain pointer.
// Labels must be unique: a second window under the same label would replace and destroy the first.
Result<Window*> ShellHandle::createWindow(const WindowSpec& desc) const {
    ShellHandle self = *this;
    WebViewHooks hooks;
    hooks.decideNavigation = [self](const std::string& text) mutable {
        auto url = parseUrl(text);
        // A text our reader cannot read may name another host to the engine
        // than any reading of ours ("http://x;y.example/" is the host "x" to
        // GLib): it is refused, and nothing is handed on, as no decision
        // about where it leads could be taken.
        if (!url)
            return false;
        // The program's policy is asked before the services, and the first refusal ends the
        // matter, so later services may not hear of a refused navigation. Services get the parsed
        // URL's text, the same reading the policy judged.
        if (self.state_->options.navigationPolicy &&
            !self.state_->options.navigationPolicy(self, *url)) {
            return false;
        }
        for (const auto& service : self.state_->registry.services()) {
            if (service.onNavigation && !service.onNavigation(self, url->text)) {
                return false;
            }
        }
        return true;
    };
    // Copies the list, so the page scripts appended below stay with this window and do not pile up
    // in the options.
    hooks.initScripts = state_->options.bridgeScripts;
    for (const auto& service : state_->registry.services()) {
        if (!service.pageScript.empty())
            hooks.initScripts.push_back(service.pageScript);
    }
    if (state_->options.installBridge)
        state_->options.installBridge(self, hooks);
    if (state_->options.watchPage)
        state_->options.watchPage(self, desc.label, hooks);
    if (state_->options.addPageKeys)
        state_->options.addPageKeys(self, desc.label, hooks);
    if (state_->options.addPageAlerts)
        state_->options.addPageAlerts(self, desc.label, hooks);

    // The hooks are moved away here, so everything a page needs must have been added before this
    // call.
    auto created = state_->platform->createWindow(desc, std::move(hooks));
    if (!created)
        return std::unexpected(created.error());
    // Taken before the move below, which leaves `created` holding an empty pointer.
    Window* window = created->get();
    state_->windows[desc.label] = std::move(*created);
    std::string label = desc.label;
    window->addEventListener([self, label](const WindowEvent& event) {
        if (event.kind != WindowEvent::Kind::Destroyed)
            return;
        // Dropped after the toolkit is done with it; the last window closed
        // ends the application, and nothing here prevents that.
        self.runOnMain([self, label] {
            self.state_->windows.erase(label);
            if (self.state_->windows.empty())
                self.requestExit(0);
        });
    });
    // Runs after the window is in the map, so a service can already find it by label through the
    // handle.
    for (const auto& service : state_->registry.services()) {
        if (service.onWindowCreated)
            service.onWindowCreated(self, *window);
    }
    return window;
}

void ShellHandle::runOnMain(std::function<void()> work) const {
    state_->platform->eventLoop().post(std::move(work));
}

bool ShellHandle::isMainThread() const {
    return state_->platform->eventLoop().isMainThread();
}

void ShellHandle::requestExit(int exitCode) const {
    state_->platform->eventLoop().quit(exitCode);
}

// Does not return on either path. On the main thread the exit sequence and relaunch run right
// here; from another thread the loop is told to quit and run() does both.
void ShellHandle::requestRestart() const {
    // Set before the loop is told to quit, because run() reads it once the loop has ended.
    state_->restartPending = true;
    if (isMainThread()) {
        Application::exitSequence(*state_);
        std::function<void()> relaunch;
        {
            // Copied under the lock but called outside it, so a relauncher that itself calls
            // setRelauncher does not deadlock.
            std::lock_guard lock(state_->relaunchMutex);
            relaunch = state_->relaunch;
        }
        if (relaunch)
            relaunch();
        std::exit(0);
    }
    // The exit code marks the restart for anyone watching the loop; the
    // process itself still ends with status 0.
    state_->platform->eventLoop().quit(2147483647);
    // Parks the calling thread so that it does not carry on working while the main thread shuts
    // down; the end of the process ends it.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}

void ShellHandle::setRelauncher(std::function<void()> relaunch) const {
    std::lock_guard lock(state_->relaunchMutex);
    state_->relaunch = std::move(relaunch);
}

// Keeps the object alive until the exit sequence. A shared_ptr<void> remembers how to destroy the
// real type, so any kind of resource can be held.
void ShellHandle::addResource(std::shared_ptr<void> resource) const {
    std::lock_guard lock(state_->resourcesMutex);
    state_->resources.push_back(std::move(resource));
}

// Returns the one object kept for a type, making it on first request. The lock is held while
// `make` runs, so simultaneous callers share a single object, but `make` must not call stateFor
// itself. A null result is not remembered and is tried again next time.
std::shared_ptr<void> ShellHandle::stateFor(std::type_index type,
                                            std::function<std::shared_ptr<void>()> make) const {
    std::lock_guard lock(state_->statesMutex);
    auto& slot = state_->states[type];
    if (!slot)
        slot = make();
    return slot;
}

// ---- Application --------------------------------------------------------------

Application::Application(std::shared_ptr<const AppConfig> config, ServiceRegistry registry,
                         Platform& platform, ApplicationOptions options)
    : state_(std::make_shared<AppState>()) {
    state_->config = std::move(config);
    state_->platform = &platform;
    state_->registry = std::move(registry);
    state_->options = std::move(options);
}

// Stops at the first error; the menu and services set up before it are not undone.
Status Application::build() {
    ShellHandle self = handle();
    if (state_->options.buildMenu) {
        auto menu = state_->options.buildMenu(self);
        if (!menu)
            return std::unexpected(menu.error());
        auto onAction = state_->options.onMenuAction;
        auto installed =
            state_->platform->installMenu(*menu, [self, onAction](MenuAction action) mutable {
                if (onAction)
                    onAction(self, action);
            });
        if (!installed)
            return installed;
    }
    for (const auto& service : state_->registry.services()) {
        if (!service.initialize)
            continue;
        const auto& settings = state_->config->services.lookup(service.name);
        auto status = service.initialize(self, settings);
        if (!status)
            return status;
    }
    return {};
}

int Application::run() {
    ShellHandle self = handle();
    auto& loop = state_->platform->eventLoop();
    // A session that ends (logout, shutdown) ends the shell the way Quit
    // does: the exit sequence below saves the window state and removes the
    // instance socket, and the status is 0.
    loop.onEndRequested([self] { self.requestExit(0); });
    loop.run([self] {
        const auto& setup = self.state_->options.setup;
        if (!setup)
            return;
        // The hook takes a mutable reference, while the captured handle is const inside this
        // lambda, hence the copy.
        ShellHandle handle = self;
        auto status = setup(handle);
        if (!status) {
            fatal(setupFailedMessage(status.error().message));
        }
    });
    // Comes before the relaunch so that services have handled their exit event, and resources and
    // windows are released, when the new process starts.
    exitSequence(*state_);
    if (state_->restartPending) {
        std::function<void()> relaunch;
        {
            std::lock_guard lock(state_->relaunchMutex);
            relaunch = state_->relaunch;
        }
        if (relaunch)
            relaunch();
    }
    return 0;
}

void Application::exitSequence(AppState& state) {
    // The exchange lets exactly one caller through, even if two arrive together.
    if (state.exited.exchange(true))
        return;
    // An aliasing pointer with no owner: the handle reaches the state without sharing ownership,
    // and dropping it deletes nothing. A service must not keep a copy of this handle beyond the
    // call, as it does not keep the state alive.
    ShellHandle self(std::shared_ptr<AppState>(std::shared_ptr<AppState>{}, &state));
    for (const auto& service : state.registry.services()) {
        if (service.onRunEvent)
            service.onRunEvent(self, RunEvent::Exit);
    }
    std::vector<std::shared_ptr<void>> resources;
    {
        std::lock_guard lock(state.resourcesMutex);
        // Swapped out under the lock and released after it, so a resource whose destructor calls
        // addResource does not deadlock.
        resources.swap(state.resources);
    }
    resources.clear();
    // Windows go last, so exit handlers and resource destructors can still reach them.
    state.windows.clear();
}

}  // namespace velmora::shell
