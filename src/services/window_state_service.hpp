/*
 * Declares the options for window state keeping and a factory that turns them into a shell
 * service, ready to stand in the application's registry.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/shell_service.hpp"

namespace velmora::services {

struct WindowStateOptions {
    std::uint32_t flags = 63;  // size, position, maximized, visible, decorations, fullscreen
    std::vector<std::string> excludedWindows;
    std::vector<std::string> skipInitialRestore;
    std::string fileName = ".window-state.json";
};

shell::ShellService makeWindowStateService(WindowStateOptions options);

}  // namespace velmora::services
