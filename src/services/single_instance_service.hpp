#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/shell_service.hpp"

namespace velmora::services {

using SecondInstanceCallback = std::function<void(
    shell::ShellHandle app, std::vector<std::string> args, std::string workingFolder)>;

shell::ShellService makeSingleInstanceService(SecondInstanceCallback onSecondInstance);

}  // namespace velmora::services
