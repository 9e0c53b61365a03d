#pragma once

#include <string>

#include "shell/shell_service.hpp"

namespace velmora::services {

// `pageScript` replaces the page's alert and confirm.
shell::ShellService makeDialogService(std::string pageScript);

}  // namespace velmora::services
