#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "shell/platform.hpp"

namespace velmora::shell {

// What the backend needs to know before it opens the display.
struct BackendOptions {
    std::string identifier;       // the windows' class
    std::string applicationName;  // as the desktop shows it
};

// The window system, loaded only when the process turns out to need it.
//
// Mapping GTK and WebKit into a process costs tens of milliseconds before
// main() even runs, and a launch that is handed to the running instance never
// shows a window. So the executable links the portable core and the event
// loop only, and carries the backend as a module image that this class loads
// after the services have initialised. Until then it keeps the menu model.
class DeferredPlatform final : public Platform {
  public:
    DeferredPlatform(EventLoop& loop, std::span<const std::byte> moduleImage,
                     BackendOptions options);
    ~DeferredPlatform() override;

    // Loads the backend and hands it the menu; fails without a display or
    // with an image that does not load.
    Status load();
    bool loaded() const { return backend_ != nullptr; }

    EventLoop& eventLoop() override { return loop_; }
    Result<std::unique_ptr<Window>> createWindow(const WindowSpec& desc,
                                                 WebViewHooks hooks) override;
    Status installMenu(const MenuBar& menu, std::function<void(MenuAction)> onAction) override;
    DialogId presentDialog(const DialogSpec& desc, Window* parent,
                           std::function<void(int)> done) override;
    void dismissDialog(DialogId id) override;
    void watchNetwork(std::function<void(bool available)> changed) override;

  private:
    EventLoop& loop_;
    std::span<const std::byte> image_;
    BackendOptions options_;
    void* module_ = nullptr;
    std::unique_ptr<Platform> backend_;
    std::optional<MenuBar> menu_;
    std::function<void(MenuAction)> onMenuAction_;
};

// The entry point a backend module exports: a platform on `loop`, or null
// with the reason in `error`.
using CreatePlatformFn = Platform* (*)(EventLoop* loop, const BackendOptions* options,
                                       std::string* error);
inline constexpr const char* kCreatePlatformSymbol = "velmora_create_platform";

}  // namespace velmora::shell
