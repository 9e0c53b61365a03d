#pragma once

#include <webkit2/webkit2.h>

namespace velmora::gtk {

// Connects a view's load signals to its hooks: a failed main-frame load
// (network, or a certificate the engine refused, which is never bypassed)
// and a committed one.
void connectLoadSignals(WebKitWebView* view);

}  // namespace velmora::gtk
