#pragma once

#include <string>

#include "shell/application.hpp"

namespace velmora::app {

// The six services, in their fixed order, with their registration options.
shell::ServiceRegistry registerServices();

// What runs at the loop's ready event: the update task first, then the window.
Status setupStep(shell::ShellHandle& app);

// Everything the program plugs into the shell, given the run's invoke key.
shell::ApplicationOptions applicationOptions(const std::string& invokeKey);

}  // namespace velmora::app
