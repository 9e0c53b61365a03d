#pragma once

#include "shell/menu_model.hpp"

namespace velmora::gtk {

class GtkWindowImpl;

// Runs a standard action that belongs to the window whose menu was used:
// About, Hide and Minimize (iconify), Zoom, full screen, close, and the
// editing commands, which go to the window's web view because the window's
// accelerators see Ctrl+C and the like before the page does. Returns false
// for actions that are the application's (Quit).
bool runWindowMenuAction(GtkWindowImpl& window, const shell::MenuBar& menu,
                         shell::MenuAction action);

}  // namespace velmora::gtk
