#include "shell/gtk/gtk_page_dialogs.hpp"

#include "shell/gtk/gtk_window.hpp"

namespace velmora::gtk {
namespace {

void report(WebKitWebView* view, bool shown) {
    auto* impl = GtkWebViewImpl::from(view);
    if (impl && impl->hooks().onPageDialog)
        impl->hooks().onPageDialog(*impl, shown);
}

// Closed once it leaves the view: the engine may keep the widget a while
// after it took it away.
void closed(GtkWidget* dialog, WebKitWebView* view) {
    g_signal_handlers_disconnect_by_data(dialog, view);
    report(view, false);
}

void onDialogDestroyed(GtkWidget* dialog, gpointer view) {
    closed(dialog, WEBKIT_WEB_VIEW(view));
}

void onDialogParentChanged(GtkWidget* dialog, GParamSpec*, gpointer view) {
    if (gtk_widget_get_parent(dialog) != GTK_WIDGET(view))
        closed(dialog, WEBKIT_WEB_VIEW(view));
}

// The engine shows its script and authentication dialogs as widgets of the
// view itself, made by its own handler after ours, and takes them away when
// they close, whatever closes them (an answer, a navigation, the page's
// process ending). The view has children of its own besides (one for input
// methods): those present before the engine's handler ran are marked, and
// once it has run each child not marked is a dialog that just opened; it is
// followed until it goes.
void markChildren(WebKitWebView* view) {
    gtk_container_forall(
        GTK_CONTAINER(view),
        [](GtkWidget* child, gpointer) {
            g_object_set_data(G_OBJECT(child), "velmora-seen", GINT_TO_POINTER(1));
        },
        nullptr);
}

gboolean watchNewDialogs(gpointer view) {
    gtk_container_forall(
        GTK_CONTAINER(view),
        [](GtkWidget* child, gpointer view) {
            if (g_object_get_data(G_OBJECT(child), "velmora-seen"))
                return;
            g_object_set_data(G_OBJECT(child), "velmora-seen", GINT_TO_POINTER(1));
            report(WEBKIT_WEB_VIEW(view), true);
            g_signal_connect(child, "destroy", G_CALLBACK(onDialogDestroyed), view);
            g_signal_connect(child, "notify::parent", G_CALLBACK(onDialogParentChanged), view);
        },
        view);
    return G_SOURCE_REMOVE;
}

void afterTheEnginesHandler(WebKitWebView* view) {
    markChildren(view);
    g_idle_add_full(G_PRIORITY_HIGH, watchNewDialogs, g_object_ref(view), g_object_unref);
}

gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog*, gpointer) {
    afterTheEnginesHandler(view);
    return FALSE;  // the engine's own dialog
}

gboolean onAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest*, gpointer) {
    afterTheEnginesHandler(view);
    return FALSE;
}

// The engine keeps the request while its chooser is open and lets it go
// with the answer.
gboolean onRunFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
    report(view, true);
    auto* weakView = new WebKitWebView*(view);
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(weakView));
    g_object_weak_ref(
        G_OBJECT(request),
        [](gpointer data, GObject*) {
            auto* weakView = static_cast<WebKitWebView**>(data);
            if (*weakView) {
                g_object_remove_weak_pointer(G_OBJECT(*weakView),
                                             reinterpret_cast<gpointer*>(weakView));
                report(*weakView, false);
            }
            delete weakView;
        },
        weakView);
    return FALSE;  // the engine's own chooser
}

}  // namespace

void watchPageDialogs(WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), nullptr);
    g_signal_connect(view, "authenticate", G_CALLBACK(onAuthenticate), nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(onRunFileChooser), nullptr);
}

}  // namespace velmora::gtk
