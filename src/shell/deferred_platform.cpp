#include "shell/deferred_platform.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "shell/module_image.hpp"

namespace velmora::shell {
namespace {

// The image is read once, to copy it into the module file; its pages would
// otherwise stay resident in this process for its whole life, counted twice
// with the loaded module. They are clean pages of the executable file, so
// dropping them loses nothing: a later read maps them in again.
void releaseImagePages(std::span<const std::byte> image) {
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return;
    const auto page = static_cast<std::uintptr_t>(pageSize);
    auto begin = reinterpret_cast<std::uintptr_t>(image.data());
    auto end = begin + image.size();
    begin = (begin + page - 1) / page * page;  // never a page shared with other data
    end = end / page * page;
    if (end <= begin)
        return;
    // Only a hint: if the kernel refuses it, the pages merely stay resident.
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace

DeferredPlatform::DeferredPlatform(EventLoop& loop, std::span<const std::byte> moduleImage,
                                   BackendOptions options)
    : loop_(loop), image_(moduleImage), options_(std::move(options)) {}

// The module itself stays mapped: GTK keeps callbacks into it until the
// process ends.
DeferredPlatform::~DeferredPlatform() = default;

Status DeferredPlatform::load() {
    if (backend_)
        return {};
    auto module = loadModuleImage(image_, options_.identifier);
    if (!module)
        return std::unexpected(module.error());
    module_ = *module;
    releaseImagePages(image_);
    auto create = reinterpret_cast<CreatePlatformFn>(::dlsym(*module, kCreatePlatformSymbol));
    if (!create)
        return fail(std::string("the window-system module has no ") + kCreatePlatformSymbol);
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
    menu_ = menu;
    onMenuAction_ = std::move(onAction);
    return {};
}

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
