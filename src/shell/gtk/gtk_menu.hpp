#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "shell/menu_model.hpp"

namespace velmora::gtk {

// The menu model as a GtkMenuBar whose accelerators live in `accel`.
GtkWidget* buildMenuBar(const shell::MenuBar& menu, GtkAccelGroup* accel,
                        const std::function<void(shell::MenuAction)>& onAction);

}  // namespace velmora::gtk
