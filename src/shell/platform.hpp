#pragma once

#include <functional>
#include <memory>

#include "base/error.hpp"
#include "shell/dialog_presenter.hpp"
#include "shell/event_loop.hpp"
#include "shell/menu_model.hpp"
#include "shell/window.hpp"

namespace velmora::shell {

// The narrow seam between the portable core and the window system. One
// backend implements it (GTK); unit tests implement it with fakes.
class Platform {
  public:
    virtual ~Platform() = default;
    virtual EventLoop& eventLoop() = 0;
    virtual Result<std::unique_ptr<Window>> createWindow(const WindowSpec& desc,
                                                         WebViewHooks hooks) = 0;
    virtual Status installMenu(const MenuBar& menu, std::function<void(MenuAction)> onAction) = 0;
    // Main thread. `parent` may be null: then the dialog is application-modal.
    // `done` runs once on the main thread with the response, unless the
    // dialog is dismissed first.
    virtual DialogId presentDialog(const DialogSpec& desc, Window* parent,
                                   std::function<void(int response)> done) = 0;
    // Main thread. Closes a dialog that is still open without running its
    // `done`; an answered or unknown dialog is left alone.
    virtual void dismissDialog(DialogId id) = 0;
    // Main thread. `changed` runs on the main thread whenever the system's
    // network monitor reports a change, with whether the network is
    // available. The monitor is made at the first call, never before.
    virtual void watchNetwork(std::function<void(bool available)> changed) { (void)changed; }
};

}  // namespace velmora::shell
