#pragma once

#include "shell/shell_handle.hpp"

namespace velmora::app {

inline constexpr const char* kMainWindowLabel = "main";

// The one window: the platform origin in a web view that fills it. Aborts
// with "endereço inicial: …" when the origin does not parse.
Status createMainWindow(shell::ShellHandle& app);

}  // namespace velmora::app
