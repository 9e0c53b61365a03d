#pragma once

#include "shell/shell_service.hpp"

namespace velmora::services {

// Bridge commands "exit" and "restart".
shell::ShellService makeProcessService();

}  // namespace velmora::services
