#pragma once

#include <string>

#include "shell/application.hpp"
#include "update/relaunch.hpp"

namespace velmora::app {

// The six services, in their fixed order, with their registration options.
shell::ServiceRegistry registerServices();

// Everything the program plugs into the shell, given the run's invoke key and
// how it was started. Its set-up step starts the update task first, then
// creates the main window.
// `startUpdates` places the update task on the worker pool.
shell::ApplicationOptions applicationOptions(const std::string& invokeKey,
                                             std::function<void(shell::ShellHandle&)> startUpdates);

}  // namespace velmora::app
