#pragma once

#include <webkit2/webkit2.h>

namespace velmora::gtk {

// Tells the view's hooks when the engine shows and closes a dialog of its
// own for the page: script dialogs (alert, confirm, prompt, the question
// before leaving) and the authentication dialog, which the engine shows
// inside the view, and the file chooser.
void watchPageDialogs(WebKitWebView* view);

}  // namespace velmora::gtk
