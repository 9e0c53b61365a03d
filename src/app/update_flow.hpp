#pragma once

#include <cstddef>
#include <span>

#include "shell/shell_handle.hpp"
#include "update/relaunch.hpp"

namespace velmora::app {

// Places the update task on the worker pool and returns at once. The check
// runs in a process of its own; the engine module (`engineImage`) is loaded
// into this one only when the user has agreed to install.
void startUpdateTask(shell::ShellHandle app, const update::LaunchRecord& launch,
                     std::span<const std::byte> engineImage);

}  // namespace velmora::app
