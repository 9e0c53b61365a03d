#pragma once

#include "shell/shell_handle.hpp"
#include "update/relaunch.hpp"

namespace velmora::app {

// Places the update task on the worker pool and returns at once.
void startUpdateTask(shell::ShellHandle app, const update::LaunchRecord& launch);

// The same, as the late module exports it to the executable.
using StartUpdateTaskFn = void (*)(const shell::ShellHandle* app,
                                   const update::LaunchRecord* launch);
inline constexpr const char* kStartUpdateTaskSymbol = "velmora_start_update_task";

}  // namespace velmora::app
