#include <libsoup/soup.h>

#include <memory>

#include "shell/gtk/gtk_window.hpp"

namespace velmora::gtk {

std::string GtkWebViewImpl::currentUrl() const {
    if (!view_)
        return "";
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void GtkWebViewImpl::evaluateScript(const std::string& script) {
    if (!view_)
        return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWebViewImpl::runEditCommand(shell::EditCommand command) {
    const char* name = WEBKIT_EDITING_COMMAND_COPY;
    switch (command) {
        case shell::EditCommand::Undo:
            name = WEBKIT_EDITING_COMMAND_UNDO;
            break;
        case shell::EditCommand::Redo:
            name = WEBKIT_EDITING_COMMAND_REDO;
            break;
        case shell::EditCommand::Cut:
            name = WEBKIT_EDITING_COMMAND_CUT;
            break;
        case shell::EditCommand::Copy:
            name = WEBKIT_EDITING_COMMAND_COPY;
            break;
        case shell::EditCommand::Paste:
            name = WEBKIT_EDITING_COMMAND_PASTE;
            break;
        case shell::EditCommand::SelectAll:
            name = WEBKIT_EDITING_COMMAND_SELECT_ALL;
            break;
    }
    if (view_)
        webkit_web_view_execute_editing_command(view_, name);
}

void GtkWebViewImpl::loadUrl(const std::string& url) {
    if (view_)
        webkit_web_view_load_uri(view_, url.c_str());
}

void GtkWebViewImpl::terminatePageProcess() {
    if (view_)
        webkit_web_view_terminate_web_process(view_);
}

void GtkWebViewImpl::probe(std::function<void()> answered) {
    if (!view_)
        return;
    // Nothing there to wait for: asking now would start a process without a
    // page, and the recovery loads the page again in a moment anyway.
    if (processEnded_) {
        answered();
        return;
    }
    auto* data = new std::function<void()>(std::move(answered));
    // A message no extension of ours handles: the page's process answers
    // "unhandled" from its main thread, so the answer waits for the page as
    // a script would, and this process never starts a JavaScript engine of
    // its own to read a script's result (some 3 MB of it stayed mapped).
    webkit_web_view_send_message_to_page(
        view_, webkit_user_message_new("velmora-probe", nullptr), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer userData) {
            std::unique_ptr<std::function<void()>> answered(
                static_cast<std::function<void()>*>(userData));
            GError* error = nullptr;
            WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (reply)
                g_object_unref(reply);
            if (error)
                g_error_free(error);
            (*answered)();
        },
        data);
}

void GtkWebViewImpl::reload(bool bypassCache) {
    if (!view_)
        return;
    if (bypassCache)
        webkit_web_view_reload_bypass_cache(view_);
    else
        webkit_web_view_reload(view_);
}

double GtkWebViewImpl::zoomLevel() const {
    return view_ ? webkit_web_view_get_zoom_level(view_) : 1.0;
}

void GtkWebViewImpl::setZoomLevel(double level) {
    if (view_)
        webkit_web_view_set_zoom_level(view_, level);
}

GtkWebViewImpl* GtkWebViewImpl::from(WebKitWebView* view) {
    return view ? static_cast<GtkWebViewImpl*>(g_object_get_data(G_OBJECT(view), "velmora-view"))
                : nullptr;
}

}  // namespace velmora::gtk
