#pragma once

#include "shell/shell_handle.hpp"

namespace velmora::app {

// The default menu as a model: no widget exists until a window is made, so a
// launch that is handed over never pays for one.
Result<shell::MenuBar> buildAppMenu(shell::ShellHandle& app);

// Menu actions that concern the application rather than one window. The
// backend runs the window's own standard actions (close, minimize, zoom, full
// screen, editing) on the window whose menu was used.
void onAppMenuAction(shell::ShellHandle& app, shell::MenuAction action);

}  // namespace velmora::app
