// The entry point through which the executable loads this backend.
#include "shell/deferred_platform.hpp"
#include "shell/gtk/gtk_platform.hpp"

extern "C" __attribute__((visibility("default"))) velmora::shell::Platform* velmora_create_platform(
    velmora::shell::EventLoop* loop, const velmora::shell::BackendOptions* options,
    std::string* error) {
    // An extern "C" symbol carries no parameter types, so a signature that drifted from
    // CreatePlatformFn would still link; this stops the build instead.
    static_assert(
        std::is_same_v<decltype(&velmora_create_platform), velmora::shell::CreatePlatformFn>);
    auto platform =
        velmora::gtk::GtkPlatform::create(*loop, options->identifier, options->applicationName);
    if (!platform) {
        *error = platform.error().message;
        return nullptr;
    }
    // Ownership passes to the caller; `error` is written only when null is returned.
    return platform->release();
}
