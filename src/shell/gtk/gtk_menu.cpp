/*
 * Builds GTK menu widgets from the menu model by walking it recursively. Separators and submenus
 * return early; each remaining item gets its sensitivity, an optional accelerator and its own copy
 * of the action and handler. Menu clicks and accelerators both emit "activate", so they end in the
 * same callback.
 */
#include "shell/gtk/gtk_menu.hpp"

namespace velmora::gtk {
namespace {

struct ActionData {
    shell::MenuAction action;
    std::function<void(shell::MenuAction)> handler;
};

void onActivate(GtkMenuItem*, gpointer data) {
    auto* d = static_cast<ActionData*>(data);
    if (d->handler)
        d->handler(d->action);
}

// Runs when the signal's closure is destroyed, which ties the data's life to the handler and not
// to the code that built the menu.
void freeActionData(gpointer data, GClosure*) {
    delete static_cast<ActionData*>(data);
}

GtkWidget* buildItem(const shell::MenuItem& item, GtkAccelGroup* accel,
                     const std::function<void(shell::MenuAction)>& onAction) {
    if (item.kind == shell::MenuItem::Kind::Separator)
        return gtk_separator_menu_item_new();
    GtkWidget* widget = gtk_menu_item_new_with_label(item.title.c_str());
    if (item.kind == shell::MenuItem::Kind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), accel);
        for (const auto& child : item.items) {
            gtk_menu_shell_append(GTK_MENU_SHELL(submenu), buildItem(child, accel, onAction));
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        // A submenu's own item has no action connected, and its sensitivity and accelerator are
        // not read from the model.
        return widget;
    }
    gtk_widget_set_sensitive(widget, item.sensitive);
    if (!item.accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods = GdkModifierType(0);
        gtk_accelerator_parse(item.accelerator.c_str(), &key, &mods);
        // gtk_accelerator_parse sets the key to 0 for text it cannot parse; the item then works
        // without a shortcut.
        if (key != 0) {
            gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        }
    }
    g_signal_connect_data(widget, "activate", G_CALLBACK(onActivate),
                          new ActionData{item.action, onAction}, freeActionData, GConnectFlags(0));
    return widget;
}

}  // namespace

GtkWidget* buildMenuBar(const shell::MenuBar& menu, GtkAccelGroup* accel,
                        const std::function<void(shell::MenuAction)>& onAction) {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : menu.submenus) {
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), buildItem(submenu, accel, onAction));
    }
    return bar;
}

}  // namespace velmora::gtk
