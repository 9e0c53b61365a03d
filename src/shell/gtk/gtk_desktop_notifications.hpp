#pragma once

#include <webkit2/webkit2.h>

namespace velmora::gtk {

// Shows a page's notification through the desktop's notification service
// (org.freedesktop.Notifications on the session bus) under the program's
// name and icon. A click on it reaches the view's hooks, then the page's
// onclick; the page closing it closes it on the desktop and the other way
// round. Nothing is connected before the first notification.
void showOnDesktop(WebKitWebView* view, WebKitNotification* notification);

}  // namespace velmora::gtk
