/*
 * Loads the engine module on first use and keeps its table in a static; once that is set, later
 * calls return it without looking at their arguments.
 */
#include "app/update_engine.hpp"

#include <dlfcn.h>

#include <mutex>

#include "shell/module_image.hpp"

namespace velmora::app {

Result<const UpdateEngine*> loadUpdateEngine(std::span<const std::byte> image,
                                             const std::string& identifier) {
    static std::mutex mutex;
    static const UpdateEngine* engine = nullptr;
    // Held through the whole load, so two workers cannot both load the module. A failed load
    // leaves `engine` null, and the next call tries again.
    std::lock_guard lock(mutex);
    if (engine)
        return engine;
    // Stays loaded: the steps it returns may run until the process ends.
    auto module = shell::loadModuleImage(image, identifier, {"velmora-update", "update engine"});
    if (!module)
        return std::unexpected(module.error());
    auto entry = reinterpret_cast<UpdateEngineFn>(::dlsym(*module, kUpdateEngineSymbol));
    if (!entry)
        return fail(std::string("the update engine module has no ") + kUpdateEngineSymbol);
    engine = entry();
    return engine;
}

}  // namespace velmora::app
