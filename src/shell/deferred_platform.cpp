/*
 * Puts off loading the window-system module until a window or dialog first needs it. Those two
 * calls go through load(), which maps the module, has it create the backend and installs a menu
 * kept from earlier. Once the backend exists, calls are passed straight to it; the remaining calls
 * never trigger a load.
 */
#include "shell/deferred_platform.hpp"

#include <dlfcn.h>

#include "shell/module_image.hpp"

namespace velmora::shell {

DeferredPlatform::DeferredPlatform(EventLoop& loop, std::span<const std::byte> moduleImage,
                                   BackendOptions options)
    : loop_(loop), image_(moduleImage), options_(std::move(options)) {}

// The module itself stays mapped: GTK keeps callbacks into it until the
// process ends.
DeferredPlatform::~DeferredPlatform() = default;

Status DeferredPlatform::load() {
    // Only a created backend counts as loaded, so after a failure to create one the next call
    // tries again from the start.
    if (backend_)
        return {};
    auto module = loadModuleImage(image_, options_.identifier);
    if (!module)
        return std::unexpected(module.error());
    module_ = *module;
    auto create = reinterpret_cast<CreatePlatformFn>(::dlsym(*module, kCreatePlatformSymbol));
    if (!create)
        return fail(std::string("the window-system module has no ") + kCreatePlatformSymbol);
    // A null result means failure, with the reason in `error`.
    std::string error;
    backend_.reset(create(&loop_, &options_, &error));
    if (!backend_)
        return fail(error);
    if (menu_)
        return backend_->installMenu(*menu_, onMenuAction_);
    return {};
}

Result<std::unique_ptr<Window>> DeferredPlatform::createWindow(const WindowSpec& desc,
                                                               WebViewHooks hooks) {
    if (auto ok = load(); !ok)
        return std::unexpected(ok.error());
    return backend_->createWindow(desc, std::move(hooks));
}

Status DeferredPlatform::installMenu(const MenuBar& menu,
                                     std::function<void(MenuAction)> onAction) {
    if (backend_)
        return backend_->installMenu(menu, std::move(onAction));
    // Success here only means the menu is kept: a second call before loading replaces the first,
    // and an error from the backend surfaces later, through load().
    menu_ = menu;
    onMenuAction_ = std::move(onAction);
    return {};
}

// When loading fails, `done` runs before this returns, so the caller has no id yet. Response 0 is
// no button, as those count from 1000, and mapResponse turns it into "Cancel".
DialogId DeferredPlatform::presentDialog(const DialogSpec& desc, Window* parent,
                                         std::function<void(int)> done) {
    if (!load()) {
        // No window system: the dialog ends without a button.
        if (done)
            done(0);
        return 0;
    }
    return backend_->presentDialog(desc, parent, std::move(done));
}

void DeferredPlatform::dismissDialog(DialogId id) {
    // Without a backend no dialog was ever shown, so there is nothing to close.
    if (backend_)
        backend_->dismissDialog(id);
}

void DeferredPlatform::watchNetwork(std::function<void(bool available)> changed) {
    // Without a backend there is no page to bring back, nor a main loop the
    // monitor would report on.
    if (backend_)
        backend_->watchNetwork(std::move(changed));
}

}  // namespace velmora::shell
