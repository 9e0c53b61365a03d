#include "shell/deferred_platform.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/unique_fd.hpp"

namespace velmora::shell {
namespace {

// dlopen wants a file: the image goes into an anonymous in-memory one.
Result<void*> openImage(std::span<const std::byte> image) {
    if (image.empty())
        return fail("no window-system module in this program");
    UniqueFd file(::memfd_create("velmora-gtk", MFD_CLOEXEC));
    if (!file)
        return fail(std::string("memfd_create: ") + std::strerror(errno));
    for (std::size_t written = 0; written < image.size();) {
        ssize_t n = ::write(file.get(), image.data() + written, image.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(std::string("writing the window-system module: ") + std::strerror(errno));
        written += static_cast<std::size_t>(n);
    }
    std::string path = "/proc/self/fd/" + std::to_string(file.get());
    // The mapping outlives the descriptor.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return fail(std::string("cannot load the window-system module: ") + ::dlerror());
    return module;
}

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
    auto module = openImage(image_);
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

void* DeferredPlatform::symbol(const char* name) const {
    return module_ ? ::dlsym(module_, name) : nullptr;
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

void DeferredPlatform::presentDialog(const DialogSpec& desc, Window* parent,
                                     std::function<void(int)> done) {
    if (!load()) {
        // No window system: the dialog ends without a button.
        if (done)
            done(0);
        return;
    }
    backend_->presentDialog(desc, parent, std::move(done));
}

}  // namespace velmora::shell
