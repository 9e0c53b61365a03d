/* The floor the benchmarks measure our shell against: one GTK window holding
 * one WebKit view on the page given as the only argument, and nothing else.
 * Whatever the shell costs beyond this is ours.
 *
 * Two levers WebKit offers to trade work for memory can be tried on it, each
 * off unless its variable is set (bench/tradingday/levers.py):
 *   BARE_MEMORY_LIMIT_MB  memory-pressure settings: the limit, in MB, whose
 *                         thresholds (1/3 conservative, 1/2 strict, polled
 *                         every BARE_MEMORY_POLL_S seconds, default 10) make
 *                         the web and network processes release caches;
 *   BARE_MEMORY_KILL      with or without a limit (then WebKit's own), the fraction
 *                         of the limit past which the web process is ended, as
 *                         the shell's guard does;
 *   BARE_CACHE_MODEL      "document-viewer" for WebKit's smallest caches. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebContext* context_from_environment(void) {
    const char* limit = g_getenv("BARE_MEMORY_LIMIT_MB");
    const char* poll = g_getenv("BARE_MEMORY_POLL_S");
    const char* kill = g_getenv("BARE_MEMORY_KILL");
    WebKitWebContext* context;
    if ((limit && atoi(limit) > 0) || kill) {
        WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
        if (limit && atoi(limit) > 0) {
            webkit_memory_pressure_settings_set_memory_limit(settings, (guint)atoi(limit));
            webkit_memory_pressure_settings_set_poll_interval(settings, poll ? atof(poll) : 10.0);
            webkit_website_data_manager_set_memory_pressure_settings(settings);
        }
        if (kill)
            webkit_memory_pressure_settings_set_kill_threshold(settings, atof(kill));
        context = g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, NULL);
        webkit_memory_pressure_settings_free(settings);
    } else {
        context = webkit_web_context_get_default(); /* the floor itself: what webkit_web_view_new()
                                                       uses */
    }
    const char* model = g_getenv("BARE_CACHE_MODEL");
    if (model && strcmp(model, "document-viewer") == 0)
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        g_printerr("usage: %s URL\n", argv[0]);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* view = webkit_web_view_new_with_context(context_from_environment());
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
