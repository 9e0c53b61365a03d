/*
 * Sends page notifications to the session bus and routes the desktop's answers back to the page.
 * Each request travels as one heap-allocated record through a chain of asynchronous calls: connect
 * to the bus, ask what the service supports, send Notify, then file the record in a map under the
 * id the service returned. The connection and the markup answer are kept, so later requests skip
 * those steps. From then on the map entry links the two sides, and whichever closes first removes
 * it.
 */
#include "shell/gtk/gtk_desktop_notifications.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace velmora::gtk {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// A service that does not answer must not leave calls waiting all day.
constexpr int kCallTimeoutMs = 10000;

// Passed from callback to callback as their user data, then moved into the map. Its two references
// keep the view and the notification alive until a call fails or the entry is removed.
struct Shown {
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<WebKitNotification> notification;
    std::string activationToken;  // sent by the service just before a click
};

// One per process, made with the first notification.
class Desktop {
  public:
    static Desktop& get() {
        static Desktop* desktop = new Desktop();  // lives as long as the process
        return *desktop;
    }

    void show(WebKitWebView* view, WebKitNotification* notification) {
        auto* pending = new Shown{GObjectPtr<WebKitWebView>::retain(view),
                                  GObjectPtr<WebKitNotification>::retain(notification),
                                  {}};
        if (bus_) {
            ready(pending);
            return;
        }
        // Several requests can get here before the first connection arrives; each makes its own
        // g_bus_get call, and connected keeps just one result.
        g_bus_get(
            G_BUS_TYPE_SESSION, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                // Owns the record so that the error return frees it; on success release hands it
                // on to ready.
                std::unique_ptr<Shown> pending(static_cast<Shown*>(data));
                GError* error = nullptr;
                GDBusConnection* bus = g_bus_get_finish(result, &error);
                if (!bus) {
                    get().complain(error);
                    return;
                }
                get().connected(bus);
                get().ready(pending.release());
            },
            pending);
    }

  private:
    void complain(GError* error) {
        // Once: a desktop without the service would otherwise fill the log.
        if (!complained_)
            std::fprintf(stderr, "notifications: %s\n", error ? error->message : "failed");
        complained_ = true;
        if (error)
            g_error_free(error);
    }

    void connected(GDBusConnection* bus) {
        // Reached when an earlier request has already stored the connection. g_bus_get_finish
        // returned a reference that must be given back, and subscribing again would deliver each
        // signal twice.
        if (bus_) {
            g_object_unref(bus);
            return;
        }
        bus_ = bus;
        for (const char* signal : {"ActionInvoked", "NotificationClosed", "ActivationToken"}) {
            g_dbus_connection_signal_subscribe(bus_, kName, kName, signal, kPath, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, onSignal, nullptr,
                                               nullptr);
        }
    }

    // Markup is escaped only for a service that reads it; another shows
    // the text as it is.
    void ready(Shown* pending) {
        // Tests whether an answer is known, not what it is: a service that does not read markup
        // skips the query as well.
        if (readsMarkup_) {
            notify(pending);
            return;
        }
        g_dbus_connection_call(
            bus_, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
            [](GObject* bus, GAsyncResult* result, gpointer data) {
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
                // Stays false when the call fails or times out, and that result is kept too, so
                // later bodies go out unescaped without asking again.
                bool markup = false;
                if (reply) {
                    GVariantIter* caps = nullptr;
                    const char* cap = nullptr;
                    g_variant_get(reply, "(as)", &caps);
                    // The format "&s" borrows each string from the reply, so nothing is freed per
                    // item and the reply must outlive the loop.
                    while (g_variant_iter_next(caps, "&s", &cap))
                        markup = markup || g_strcmp0(cap, "body-markup") == 0;
                    g_variant_iter_free(caps);
                    g_variant_unref(reply);
                }
                get().readsMarkup_ = markup;
                get().notify(static_cast<Shown*>(data));
            },
            pending);
    }

    void notify(Shown* pending) {
        WebKitNotification* n = pending->notification.get();
        const char* body = webkit_notification_get_body(n);
        // Both branches allocate, so one g_free serves either; a null body becomes an empty
        // string.
        char* text =
            *readsMarkup_ ? g_markup_escape_text(body ? body : "", -1) : g_strdup(body ? body : "");
        const char* title = webkit_notification_get_title(n);
        GVariantBuilder actions, hints;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // "default": a click on the notification itself.
        g_variant_builder_add(&actions, "s", "default");
        // Actions are a flat list of pairs, key then label, so these two strings make up one
        // action.
        g_variant_builder_add(&actions, "s", "Abrir");
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(g_get_prgname()));
        // In order: application name, 0 for a new notification instead of replacing one, icon
        // name, title, body, actions, hints, and -1 to leave the expiry to the service. The
        // variant copies the text, which can therefore be freed at once, and consumes both
        // builders.
        GVariant* args =
            g_variant_new("(susssasa{sv}i)", g_get_application_name(), 0u, g_get_prgname(),
                          title ? title : "", text, &actions, &hints, -1);
        g_free(text);
        g_dbus_connection_call(
            bus_, kName, kPath, kName, "Notify", args, G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
            [](GObject* bus, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Shown> shown(static_cast<Shown*>(data));
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
                if (!reply) {
                    get().complain(error);
                    return;
                }
                guint32 id = 0;
                g_variant_get(reply, "(u)", &id);
                g_variant_unref(reply);
                get().track(id, std::move(*shown));
            },
            pending);
    }

    // The handler carries the service's id, which is known only from the Notify reply, so it is
    // connected here and not in show.
    void track(guint32 id, Shown shown) {
        WebKitNotification* n = shown.notification.get();
        // The page closed it, or the engine did (the page went away).
        g_signal_connect(n, "closed", G_CALLBACK(onClosedByPage), GUINT_TO_POINTER(id));
        shown_[id] = std::move(shown);
    }

    static void onClosedByPage(WebKitNotification*, gpointer idData) {
        auto& self = get();
        guint32 id = GPOINTER_TO_UINT(idData);
        // An id no longer in the map means the desktop side has already ended, and no call is
        // made.
        if (self.forget(id)) {
            g_dbus_connection_call(self.bus_, kName, kPath, kName, "CloseNotification",
                                   g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                   kCallTimeoutMs, nullptr, nullptr, nullptr);
        }
    }

    // Removes the entry and disconnects the page's handler, so one side's close does not echo back
    // from the other. For example, NotificationClosed for id 7 takes out entry 7;
    // webkit_notification_close then emits "closed" with no handler left to send CloseNotification
    // for 7.
    std::optional<Shown> forget(guint32 id) {
        auto it = shown_.find(id);
        if (it == shown_.end())
            return std::nullopt;
        Shown shown = std::move(it->second);
        shown_.erase(it);
        g_signal_handlers_disconnect_by_func(shown.notification.get(),
                                             reinterpret_cast<gpointer>(onClosedByPage),
                                             GUINT_TO_POINTER(id));
        return shown;
    }

    static void onSignal(GDBusConnection*, const char*, const char*, const char*,
                         const char* signal, GVariant* parameters, gpointer) {
        auto& self = get();
        // The type is checked first because g_variant_get needs its format to match the value; a
        // signal with other arguments is ignored.
        if (g_str_equal(signal, "ActivationToken") &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const char* token = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &token);
            if (auto it = self.shown_.find(id); it != self.shown_.end())
                it->second.activationToken = token;
        } else if (g_str_equal(signal, "ActionInvoked") &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const char* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            auto it = self.shown_.find(id);
            // The subscription does not filter by id, so an id that is not in the map is passed
            // over here.
            if (it == self.shown_.end() || !g_str_equal(action, "default"))
                return;
            Shown& shown = it->second;
            // The hook runs before the page's click handler and gets the stored token, which is
            // empty if the service sent none.
            if (auto* impl = GtkWebViewImpl::from(shown.view.get());
                impl && impl->hooks().onNotificationClicked) {
                impl->hooks().onNotificationClicked(*impl, shown.activationToken);
            }
            webkit_notification_clicked(shown.notification.get());
        } else if (g_str_equal(signal, "NotificationClosed") &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            // The page hears of it (its onclose) as if it had closed it.
            if (auto shown = self.forget(id))
                webkit_notification_close(shown->notification.get());
        }
    }

    GDBusConnection* bus_ = nullptr;
    std::optional<bool> readsMarkup_;
    bool complained_ = false;
    std::map<guint32, Shown> shown_;
};

}  // namespace

void showOnDesktop(WebKitWebView* view, WebKitNotification* notification) {
    Desktop::get().show(view, notification);
}

}  // namespace velmora::gtk
