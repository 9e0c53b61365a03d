#pragma once

#include <gtk/gtk.h>

namespace velmora::gtk {

class GtkWebViewImpl;

// Gives the window the page's keys (reload, zoom) as accelerators of their
// own: like the edit shortcuts they are seen before the focused element of
// the page, and no menu item is added for them.
void addPageKeys(GtkWindow* window, GtkWebViewImpl& view);

}  // namespace velmora::gtk
