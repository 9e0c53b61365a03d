#pragma once

#include "shell/shell_handle.hpp"
#include "update/relaunch.hpp"

namespace velmora::app {

// Places the update task on the worker pool and returns at once.
void startUpdateTask(shell::ShellHandle app, const update::LaunchRecord& launch);

}  // namespace velmora::app
