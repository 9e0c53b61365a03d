#pragma once

#include <webkit2/webkit2.h>

namespace velmora::gtk {

class GtkPlatform;

// Hands a request of one of the shell's URL schemes to the portable handler
// registered for it on the requesting web view.
void handleSchemeRequest(WebKitURISchemeRequest* request, GtkPlatform& platform);

}  // namespace velmora::gtk
