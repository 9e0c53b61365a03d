/*
 * Routes a WebKit view's permission requests, notifications and accepted navigations through the
 * hooks of the GtkWebViewImpl attached to it. watchPageAlerts() connects the signals, and the
 * handlers look the object up again on each call, so a view without one, or a hook left unset,
 * falls back to a default: permission denied, no report, plain navigation. The list of notifying
 * origins belongs to the context instead, shared by its views and read when WebKit asks for the
 * initial permissions.
 */
#include "shell/gtk/gtk_page_alerts.hpp"

#include "shell/gtk/gtk_desktop_notifications.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace velmora::gtk {
namespace {

shell::Permission permissionOf(WebKitPermissionRequest* request) {
    using P = shell::Permission;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return P::Notifications;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return P::Location;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return P::Clipboard;
    // One request can cover both devices. Video is tested first, so camera plus microphone is
    // decided as Camera, and Microphone means sound alone.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        return webkit_user_media_permission_is_for_video_device(
                   WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))
                   ? P::Camera
                   : P::Microphone;
    }
    return P::Other;
}

// The engine never says which frame's origin asks: the decision is taken
// for an unknown origin, which is refused. The platform's own notification
// permission was given when its page process started, so it never asks.
gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    auto* impl = GtkWebViewImpl::from(view);
    bool allow = impl && impl->hooks().decidePermission &&
                 impl->hooks().decidePermission(permissionOf(request), "");
    if (allow)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    // TRUE stops the emission: the request has its answer, and WebKit's default handler must not
    // give another.
    return TRUE;
}

gboolean onShowNotification(WebKitWebView* view, WebKitNotification* notification, gpointer) {
    auto* impl = GtkWebViewImpl::from(view);
    if (impl && impl->hooks().onNotificationShown)
        impl->hooks().onNotificationShown(*impl);
    // Runs with or without a hook, which is only told of the notification and cannot stop it.
    showOnDesktop(view, notification);
    return TRUE;
}

void onInitializePermissions(WebKitWebContext* context, gpointer data) {
    auto* origins = static_cast<std::vector<std::string>*>(data);
    GList* allowed = nullptr;
    for (const auto& origin : *origins) {
        allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
    }
    // The list stays ours after the call, so its nodes and the origins in them are both released
    // below.
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

}  // namespace

void watchPageAlerts(WebKitWebContext* context, WebKitWebView* view,
                     const std::vector<std::string>& notifyingOrigins) {
    // The stored list also marks the context as set up. Storing another for a second view would
    // delete the one the connected handler still points to, and connect that handler twice.
    if (!g_object_get_data(G_OBJECT(context), "velmora-notifying-origins")) {
        auto* origins = new std::vector<std::string>(notifyingOrigins);
        g_object_set_data_full(
            G_OBJECT(context), "velmora-notifying-origins", origins,
            [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
        g_signal_connect(context, "initialize-notification-permissions",
                         G_CALLBACK(onInitializePermissions), origins);
    }
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);
    g_signal_connect(view, "show-notification", G_CALLBACK(onShowNotification), nullptr);
}

void useNavigation(WebKitWebView* view, WebKitPolicyDecision* decision, const char* uri) {
    auto* impl = GtkWebViewImpl::from(view);
    // A null address is put to the hook as an empty string, since the hook may build a string from
    // it.
    if (impl && impl->hooks().allowsAutoplay && impl->hooks().allowsAutoplay(uri ? uri : "")) {
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        webkit_policy_decision_use_with_policies(decision, policies);
        g_object_unref(policies);
        return;
    }
    webkit_policy_decision_use(decision);
}

}  // namespace velmora::gtk
