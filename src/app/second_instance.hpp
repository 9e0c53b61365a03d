#pragma once

#include <string>
#include <vector>

#include "shell/shell_handle.hpp"

namespace velmora::app {

// A second launch was handed over: bring the main window forward, with the
// launch's activation token when it came with one. Its arguments and folder
// are deliberately unused; a second launch never opens anything of its own.
// Brings the main window forward: un-minimised, shown and focused, presented
// with `activationToken` when there is one. Any thread.
void bringMainWindowForward(shell::ShellHandle app, std::string activationToken);

void onSecondInstance(shell::ShellHandle app, std::vector<std::string> args,
                      std::string workingFolder, std::string activationToken);

}  // namespace velmora::app
