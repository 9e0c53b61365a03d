/*
 * Fans one GLib signal out to a list of listeners: the first add() connects it, later calls only
 * extend the list, and listeners hear changes, not the state at the time they join.
 */
#include "shell/gtk/gtk_network_watch.hpp"

namespace velmora::gtk {

NetworkWatch::~NetworkWatch() {
    // The monitor outlives this object, so a handler left connected would be called with a
    // dangling pointer.
    if (monitor_)
        g_signal_handlers_disconnect_by_data(monitor_, this);
}

void NetworkWatch::add(std::function<void(bool available)> changed) {
    listeners_.push_back(std::move(changed));
    if (monitor_)
        return;
    monitor_ = g_network_monitor_get_default();
    if (monitor_)
        g_signal_connect(monitor_, "network-changed", G_CALLBACK(onChanged), this);
}

void NetworkWatch::onChanged(GNetworkMonitor*, gboolean available, gpointer self) {
    // A listener may add another: walk a copy.
    auto listeners = static_cast<NetworkWatch*>(self)->listeners_;
    for (auto& listener : listeners)
        listener(available != FALSE);
}

}  // namespace velmora::gtk
