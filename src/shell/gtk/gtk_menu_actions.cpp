/*
 * Carries out the menu actions that concern a single window and tells the caller whether it took
 * the action. Window state goes through GTK or the window's own methods, and editing commands go
 * to its web view. A false result leaves the action to the caller.
 */
#include "shell/gtk/gtk_menu_actions.hpp"

#include "shell/gtk/gtk_window.hpp"

namespace velmora::gtk {
namespace {

void showAbout(GtkWindow* parent, const shell::MenuBar& menu) {
    // gtk_show_about_dialog keeps one dialog per parent and reuses it. The
    // logo is the window's icon, as the package's icon is on macOS.
    GdkPixbuf* icon = parent ? gtk_window_get_icon(parent) : nullptr;
    // Property names and values alternate, and the final null ends the list. The icon is borrowed
    // from the window, so it is not released here.
    gtk_show_about_dialog(parent, "program-name", menu.aboutName.c_str(), "version",
                          menu.aboutVersion.c_str(), "logo", icon, "modal", TRUE, nullptr);
}

void runEdit(GtkWindowImpl& window, shell::EditCommand command) {
    window.webView().runEditCommand(command);
}

}  // namespace

bool runWindowMenuAction(GtkWindowImpl& window, const shell::MenuBar& menu,
                         shell::MenuAction action) {
    using A = shell::MenuAction;
    using E = shell::EditCommand;
    GtkWindow* widget = window.widget();
    switch (action) {
        case A::About:
            showAbout(widget, menu);
            return true;
        case A::Hide:
        case A::Minimize:
            // Hide shares this path with Minimize. Without a widget nothing happens, yet the
            // action still counts as handled.
            if (widget)
                gtk_window_iconify(widget);
            return true;
        case A::Zoom:
            if (widget && gtk_window_is_maximized(widget)) {
                gtk_window_unmaximize(widget);
            } else if (widget) {
                gtk_window_maximize(widget);
            }
            return true;
        // An unknown state is taken as not full screen, so the toggle then asks for full screen:
        // value_or gives false, negated to true.
        case A::ToggleFullScreen:
            (void)window.setFullscreen(!window.isFullscreen().value_or(false));
            return true;
        case A::CloseWindow:
            (void)window.close();
            return true;
        case A::Undo:
            runEdit(window, E::Undo);
            return true;
        case A::Redo:
            runEdit(window, E::Redo);
            return true;
        case A::Cut:
            runEdit(window, E::Cut);
            return true;
        case A::Copy:
            runEdit(window, E::Copy);
            return true;
        case A::Paste:
            runEdit(window, E::Paste);
            return true;
        case A::SelectAll:
            runEdit(window, E::SelectAll);
            return true;
        // Listed one by one, without a default, so that a compiler can warn when a new action is
        // missing from the switch.
        case A::None:
        case A::Services:
        case A::HideOthers:
        case A::Quit:
            return false;
    }
    // Reached only by a value outside the listed actions, which is reported as not handled.
    return false;
}

}  // namespace velmora::gtk
