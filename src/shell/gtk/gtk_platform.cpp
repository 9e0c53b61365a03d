#include "shell/gtk/gtk_platform.hpp"

#include "shell/gtk/gtk_scheme_handler.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace velmora::gtk {
namespace {

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer platform) {
    handleSchemeRequest(request, *static_cast<GtkPlatform*>(platform));
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // The shell has no downloads: nothing is ever written to disk.
    webkit_download_cancel(download);
}

struct DialogData {
    std::function<void(int)> done;
    std::map<shell::DialogId, GtkWidget*>* open;
    shell::DialogId id;
};

void deleteDialogData(gpointer data, GClosure*) {
    delete static_cast<DialogData*>(data);
}

// Forgets an open dialog. Its slot is a weak pointer, cleared if the dialog
// is destroyed some other way (its parent going, the application ending).
GtkWidget* forgetDialog(std::map<shell::DialogId, GtkWidget*>& open, shell::DialogId id) {
    auto it = open.find(id);
    if (it == open.end())
        return nullptr;
    GtkWidget* dialog = it->second;
    if (dialog)
        g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&it->second));
    open.erase(it);
    return dialog;
}

void onDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
    auto* d = static_cast<DialogData*>(data);
    auto done = std::move(d->done);
    forgetDialog(*d->open, d->id);
    // Frees `d` with the handler.
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done)
        done(response);
}

}  // namespace

Result<std::unique_ptr<GtkPlatform>> GtkPlatform::create(shell::EventLoop& loop,
                                                         const std::string& identifier,
                                                         const std::string& applicationName) {
    // The window's class is the identifier, so desktops match it to the
    // installed launcher (StartupWMClass) and its icon.
    g_set_prgname(identifier.c_str());
    g_set_application_name(applicationName.c_str());
    gdk_set_program_class(identifier.c_str());
    // A Wayland client can neither read nor set its window's position, so
    // prefer X11 (XWayland) where it exists: the window then reopens where
    // it was left.
    gdk_set_allowed_backends("x11,wayland,*");
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("cannot open display: " +
                    std::string(g_getenv("DISPLAY") ? g_getenv("DISPLAY") : ""));
    }
    return std::unique_ptr<GtkPlatform>(new GtkPlatform(loop));
}

WebKitWebContext* GtkPlatform::webContext(const std::string& dataFolderName,
                                          unsigned pageMemoryLimitMb) {
    if (context_)
        return context_.get();
    char* dataDir = g_build_filename(g_get_user_data_dir(), dataFolderName.c_str(), nullptr);
    char* cacheDir = g_build_filename(g_get_user_cache_dir(), dataFolderName.c_str(), nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataDir, "base-cache-directory", cacheDir, nullptr);
    // The engine only releases caches as a page process grows; left alone a
    // page that leaks takes the machine's memory over a trading day. Past the
    // limit the process is ended, and the shell loads the page again as after
    // a crash. It rides on the engine's own memory polling (every 30 s).
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    if (pageMemoryLimitMb != 0)
        webkit_memory_pressure_settings_set_memory_limit(pressure, pageMemoryLimitMb);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 1.0);
    context_ = GObjectPtr<WebKitWebContext>::adopt(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", pressure, nullptr)));
    webkit_memory_pressure_settings_free(pressure);
    // Without this, cookies live only as long as the process.
    char* cookies = g_build_filename(dataDir, "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_free(cookies);
    g_object_unref(data);
    g_free(dataDir);
    g_free(cacheDir);

    WebKitWebContext* context = context_.get();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {"app", "ipc"}) {
        webkit_web_context_register_uri_scheme(context, scheme, onSchemeRequest, this, nullptr);
        // Secure and CORS-enabled, so an https page may fetch from it.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
    return context;
}

Result<std::unique_ptr<shell::Window>> GtkPlatform::createWindow(const shell::WindowSpec& desc,
                                                                 shell::WebViewHooks hooks) {
    auto window = GtkWindowImpl::create(*this, desc, std::move(hooks));
    if (!window)
        return std::unexpected(window.error());
    return std::unique_ptr<shell::Window>(std::move(*window));
}

Status GtkPlatform::installMenu(const shell::MenuBar& menu,
                                std::function<void(shell::MenuAction)> onAction) {
    // Menus live inside each window on this desktop; windows build theirs
    // from this model when they are created.
    menu_ = menu;
    onMenuAction_ = std::move(onAction);
    return {};
}

shell::DialogId GtkPlatform::presentDialog(const shell::DialogSpec& desc, shell::Window* parent,
                                           std::function<void(int)> done) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (desc.style == shell::DialogStyle::Warning)
        type = GTK_MESSAGE_WARNING;
    if (desc.style == shell::DialogStyle::Error)
        type = GTK_MESSAGE_ERROR;
    GtkWindow* transientFor = nullptr;
    if (auto* window = dynamic_cast<GtkWindowImpl*>(parent))
        transientFor = window->widget();
    GtkWidget* dialog = gtk_message_dialog_new(transientFor, GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_NONE, "%s", desc.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             desc.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), desc.title.c_str());
    for (std::size_t i = 0; i < desc.buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), desc.buttons[i].c_str(),
                              shell::kFirstButtonResponse + static_cast<int>(i));
    }
    if (!desc.buttons.empty()) {
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), shell::kFirstButtonResponse);
    }
    shell::DialogId id = ++lastDialogId_;
    GtkWidget*& slot = openDialogs_[id];
    slot = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&slot));
    g_signal_connect_data(dialog, "response", G_CALLBACK(onDialogResponse),
                          new DialogData{std::move(done), &openDialogs_, id}, deleteDialogData,
                          GConnectFlags(0));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    return id;
}

void GtkPlatform::dismissDialog(shell::DialogId id) {
    GtkWidget* dialog = forgetDialog(openDialogs_, id);
    if (!dialog)
        return;
    // Disconnected first, so destroying it answers nobody.
    g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onDialogResponse), nullptr);
    gtk_widget_destroy(dialog);
}

}  // namespace velmora::gtk
