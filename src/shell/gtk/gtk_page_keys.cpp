/*
 * Binds a fixed table of accelerators to page keys. addPageKeys() gives each row a closure with
 * its own KeyData, and onPageKey() hands the key stored there to the view's hook, so one callback
 * serves the whole table.
 */
#include "shell/gtk/gtk_page_keys.hpp"

#include "shell/gtk/gtk_window.hpp"

namespace velmora::gtk {
namespace {

// Deleted with its closure. The view is a plain pointer, so it must live as long as the
// accelerators can fire.
struct KeyData {
    GtkWebViewImpl* view;
    shell::PageKey key;
};

gboolean onPageKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    auto* d = static_cast<KeyData*>(data);
    if (d->view->hooks().onPageKey)
        d->view->hooks().onPageKey(*d->view, d->key);
    return TRUE;
}

}  // namespace

void addPageKeys(GtkWindow* window, GtkWebViewImpl& view) {
    using K = shell::PageKey;
    struct Binding {
        const char* accelerator;
        K key;
    };
    // Plus often shares a key with equal and needs Shift, so Ctrl with equal zooms in too; keypad
    // keys have key values of their own.
    static constexpr Binding kBindings[] = {
        {"F5", K::Reload},
        {"<Control>r", K::Reload},
        {"<Shift>F5", K::ReloadBypassingCache},
        {"<Control><Shift>r", K::ReloadBypassingCache},
        {"<Control>plus", K::ZoomIn},
        {"<Control>equal", K::ZoomIn},
        {"<Control>KP_Add", K::ZoomIn},
        {"<Control>minus", K::ZoomOut},
        {"<Control>KP_Subtract", K::ZoomOut},
        {"<Control>0", K::ZoomReset},
        {"<Control>KP_0", K::ZoomReset},
    };
    GtkAccelGroup* group = gtk_accel_group_new();
    for (const auto& binding : kBindings) {
        guint keyval = 0;
        GdkModifierType mods = GdkModifierType(0);
        gtk_accelerator_parse(binding.accelerator, &keyval, &mods);
        GClosure* closure =
            g_cclosure_new(G_CALLBACK(onPageKey), new KeyData{&view, binding.key},
                           [](gpointer data, GClosure*) { delete static_cast<KeyData*>(data); });
        // The group takes over the new closure's floating reference, so nothing is released here.
        gtk_accel_group_connect(group, keyval, mods, GtkAccelFlags(0), closure);
    }
    gtk_window_add_accel_group(window, group);
    g_object_unref(group);  // the window holds it
}

}  // namespace velmora::gtk
