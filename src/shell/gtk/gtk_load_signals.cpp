/*
 * Translates WebKit's load signals into calls on the view's hooks. Both failure signals fill a
 * LoadFailure and share one reporting path, whose result tells WebKit whether the failure was
 * handled; a commit passes on just the new address. A view without an implementation or without
 * the hook is left to the engine's own behaviour.
 */
#include "shell/gtk/gtk_load_signals.hpp"

#include "shell/gtk/gtk_window.hpp"

namespace velmora::gtk {
namespace {

gboolean reportFailure(WebKitWebView* view, shell::LoadFailure failure) {
    auto* impl = GtkWebViewImpl::from(view);
    // FALSE lets the signal go on to WebKit's default handling, its error page included; TRUE
    // stops it there.
    if (!impl || !impl->hooks().onLoadFailed)
        return FALSE;
    return impl->hooks().onLoadFailed(*impl, failure) ? TRUE : FALSE;
}

gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    shell::LoadFailure failure;
    failure.url = uri ? uri : "";
    if (error) {
        // Quark numbers are assigned at run time and can differ between processes, so the domain
        // is passed on by name.
        failure.domain = g_quark_to_string(error->domain);
        failure.code = error->code;
        failure.message = error->message ? error->message : "";
    }
    return reportFailure(view, std::move(failure));
}

// Only reached with the engine's policy of failing on TLS errors (its
// default, left as it is): the certificate is never accepted from here.
gboolean onLoadFailedWithTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate*,
                                   GTlsCertificateFlags, gpointer) {
    shell::LoadFailure failure;
    failure.url = uri ? uri : "";
    failure.message = "the certificate was refused";
    failure.certificateRefused = true;
    return reportFailure(view, std::move(failure));
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // Started, redirected and finished loads also arrive here and are ignored.
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto* impl = GtkWebViewImpl::from(view);
    if (!impl || !impl->hooks().onLoadCommitted)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    impl->hooks().onLoadCommitted(*impl, uri ? uri : "");
}

}  // namespace

void connectLoadSignals(WebKitWebView* view) {
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), nullptr);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(onLoadFailedWithTlsErrors),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
}

}  // namespace velmora::gtk
