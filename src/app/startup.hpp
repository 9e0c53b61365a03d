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
shell::ApplicationOptions applicationOptions(const std::string& invokeKey,
                                             const update::LaunchRecord& launch);

}  // namespace velmora::app
