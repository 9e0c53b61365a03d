#pragma once

#include <string>

#include "shell/shell_service.hpp"

namespace velmora::services {

// `pageScript` intercepts clicks on links meant for a new window.
shell::ShellService makeOpenerService(std::string pageScript);

}  // namespace velmora::services
