#pragma once

#include <gio/gio.h>

#include <functional>
#include <vector>

namespace velmora::gtk {

// GLib's network monitor, asked for at the first listener only: on a start
// whose page loads, the monitor (and its D-Bus talk with the network
// manager) is never made. Its "network-changed" signal then reaches every
// listener on the main thread; nothing polls.
class NetworkWatch {
  public:
    NetworkWatch() = default;
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    void add(std::function<void(bool available)> changed);

  private:
    static void onChanged(GNetworkMonitor* monitor, gboolean available, gpointer self);

    GNetworkMonitor* monitor_ = nullptr;  // GLib's own, never freed
    std::vector<std::function<void(bool)>> listeners_;
};

}  // namespace velmora::gtk
