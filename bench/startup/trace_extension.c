/* A WebKit web process extension that prints, on standard error, when the
 * page's process sends each request and when DOMContentLoaded has been
 * handled, on the monotonic clock in ms ("WX <ms> send <uri>",
 * "WX <ms> document-loaded"). Engine-side order is what decides when the
 * load event fires; the window's process sees it only late. Used with the
 * switch patch here (WEXT=<folder of the built extension>).
 *
 *   cc -O2 -shared -fPIC -o OUT/libtrace.so bench/startup/trace_extension.c \
 *      $(pkg-config --cflags --libs webkit2gtk-web-extension-4.1)
 */
#include <stdio.h>
#include <webkit2/webkit-web-extension.h>

static long long now_ms(void) {
    return (long long)(g_get_monotonic_time() / 1000);
}

static gboolean on_send(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect,
                        gpointer data) {
    (void)page, (void)redirect, (void)data;
    fprintf(stderr, "WX %lld send %.60s\n", now_ms(), webkit_uri_request_get_uri(request));
    return FALSE;
}

static void on_document_loaded(WebKitWebPage* page, gpointer data) {
    (void)page, (void)data;
    fprintf(stderr, "WX %lld document-loaded\n", now_ms());
}

static void on_page(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
    (void)extension, (void)data;
    g_signal_connect(page, "send-request", G_CALLBACK(on_send), NULL);
    g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page), NULL);
}
