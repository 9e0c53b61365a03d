#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/window_fit.hpp"

namespace velmora::gtk {

// The current mode and scale of each Wayland output, as the compositor
// announces them. GDK keeps what it hears to itself, so they are asked again
// on a queue of our own: once per read, however many monitors are looked up.
class WaylandOutputs {
  public:
    // Empty off Wayland, or when the compositor does not answer in order.
    static WaylandOutputs read(GdkDisplay* display);

    // The output a monitor stands for; empty when none matches.
    std::optional<shell::OutputMode> of(GdkMonitor* monitor) const;

    struct Output {
        shell::Position position;
        std::string model;
        shell::OutputMode mode;
    };

  private:
    std::vector<Output> outputs_;
};

}  // namespace velmora::gtk
