#include <libsoup/soup.h>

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

GtkWebViewImpl* GtkWebViewImpl::from(WebKitWebView* view) {
    return view ? static_cast<GtkWebViewImpl*>(g_object_get_data(G_OBJECT(view), "velmora-view"))
                : nullptr;
}

}  // namespace velmora::gtk
