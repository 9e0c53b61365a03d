#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/platform.hpp"

namespace velmora::shell {

// The window system, loaded only when the process turns out to need it.
//
// Mapping GTK and WebKit into a process costs tens of milliseconds before
// main() even runs, and a launch that is handed to the running instance never
// shows a window. So the executable carries the portable core and the event
// loop, and the backend lives in a module beside it that this class loads
// after the services have initialised. Until then it keeps the menu model.
class DeferredPlatform final : public Platform {
  public:
    DeferredPlatform(EventLoop& loop, std::string modulePath);
    ~DeferredPlatform() override;

    // Loads the backend and hands it the menu; fails without a display or
    // without the module.
    Status load();
    bool loaded() const { return backend_ != nullptr; }

    EventLoop& eventLoop() override { return loop_; }
    Result<std::unique_ptr<Window>> createWindow(const WindowSpec& spec,
                                                 WebViewHooks hooks) override;
    Status installMenu(const MenuBar& menu, std::function<void(MenuAction)> onAction) override;
    void presentDialog(const DialogSpec& spec, Window* parent,
                       std::function<void(int)> done) override;

  private:
    EventLoop& loop_;
    std::string modulePath_;
    void* module_ = nullptr;
    std::unique_ptr<Platform> backend_;
    std::optional<MenuBar> menu_;
    std::function<void(MenuAction)> onMenuAction_;
};

// The entry point a backend module exports: a platform on `loop`, or null
// with the reason in `error`.
using CreatePlatformFn = Platform* (*)(EventLoop* loop, std::string* error);
inline constexpr const char* kCreatePlatformSymbol = "velmora_create_platform";

// "velmora-gtk.so" in the folder of the running executable.
std::string backendModuleBesideExecutable();

}  // namespace velmora::shell
