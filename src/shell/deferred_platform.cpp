#include "shell/deferred_platform.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace velmora::shell {

DeferredPlatform::DeferredPlatform(EventLoop& loop, std::string modulePath)
    : loop_(loop), modulePath_(std::move(modulePath)) {}

// The module stays mapped: GTK keeps callbacks into it until the process ends.
DeferredPlatform::~DeferredPlatform() = default;

Status DeferredPlatform::load() {
    if (backend_)
        return {};
    module_ = ::dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_)
        return fail(std::string("cannot load ") + modulePath_ + ": " + ::dlerror());
    auto create = reinterpret_cast<CreatePlatformFn>(::dlsym(module_, kCreatePlatformSymbol));
    if (!create)
        return fail(modulePath_ + " has no " + kCreatePlatformSymbol);
    std::string error;
    backend_.reset(create(&loop_, &error));
    if (!backend_)
        return fail(error);
    if (menu_)
        return backend_->installMenu(*menu_, onMenuAction_);
    return {};
}

Result<std::unique_ptr<Window>> DeferredPlatform::createWindow(const WindowSpec& spec,
                                                               WebViewHooks hooks) {
    if (auto ok = load(); !ok)
        return std::unexpected(ok.error());
    return backend_->createWindow(spec, std::move(hooks));
}

Status DeferredPlatform::installMenu(const MenuBar& menu,
                                     std::function<void(MenuAction)> onAction) {
    if (backend_)
        return backend_->installMenu(menu, std::move(onAction));
    menu_ = menu;
    onMenuAction_ = std::move(onAction);
    return {};
}

void DeferredPlatform::presentDialog(const DialogSpec& spec, Window* parent,
                                     std::function<void(int)> done) {
    if (!load()) {
        // No window system: the dialog ended without a button.
        if (done)
            done(0);
        return;
    }
    backend_->presentDialog(spec, parent, std::move(done));
}

std::string backendModuleBesideExecutable() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
    auto slash = exe.rfind('/');
    std::string folder = slash == std::string::npos ? "." : exe.substr(0, slash);
    return folder + "/velmora-gtk.so";
}

}  // namespace velmora::shell
