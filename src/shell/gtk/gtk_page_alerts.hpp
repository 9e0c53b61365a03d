#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace velmora::gtk {

// Puts the view's permission decisions and notifications in the hands of its
// hooks, and gives `notifyingOrigins` the notification permission in every
// page process the context starts (the first view's list holds).
void watchPageAlerts(WebKitWebContext* context, WebKitWebView* view,
                     const std::vector<std::string>& notifyingOrigins);

// Accepts an allowed navigation to `uri`, letting the page it opens play
// sound without a click where the view's hooks allow that.
void useNavigation(WebKitWebView* view, WebKitPolicyDecision* decision, const char* uri);

}  // namespace velmora::gtk
