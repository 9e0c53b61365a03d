#pragma once

#include "shell/shell_service.hpp"

namespace velmora::update {

// Registered with its defaults; its settings come from the "updater" entry.
shell::ShellService makeUpdaterService();

}  // namespace velmora::update
