#pragma once

#include <gdk/gdk.h>

#include <optional>

#include "shell/window_fit.hpp"

namespace velmora::gtk {

// The current mode and scale of the Wayland output a monitor stands for, as
// the compositor announces them. GDK keeps what it hears to itself, so they
// are asked again on a queue of our own. Empty off Wayland, or when no output
// answers.
std::optional<shell::OutputMode> waylandOutputOf(GdkMonitor* monitor);

}  // namespace velmora::gtk
