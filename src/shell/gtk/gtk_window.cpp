#include "shell/gtk/gtk_window.hpp"

#include <gdk/gdkwayland.h>
#include <malloc.h>

#include "shell/gtk/gtk_load_signals.hpp"
#include "shell/gtk/gtk_menu.hpp"
#include "shell/gtk/gtk_menu_actions.hpp"
#include "shell/gtk/gtk_page_alerts.hpp"
#include "shell/gtk/gtk_page_dialogs.hpp"
#include "shell/gtk/gtk_page_keys.hpp"
#include "shell/gtk/gtk_platform.hpp"
#include "shell/gtk/wayland_outputs.hpp"
#include "shell/window_fit.hpp"

namespace velmora::gtk {
namespace {

// Shared by alive() and the getters, so a call on a destroyed window fails with the same message
// whichever method was used.
Error gone() {
    return Error("the window has been closed");
}

// Looks for a DRM render node, an entry such as renderD128. A missing or unreadable /dev/dri
// counts as having none, which makes create() turn hardware acceleration off.
bool hasGpuRenderNode() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir)
        return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (g_str_has_prefix(name, "renderD"))
            found = true;
    }
    g_dir_close(dir);
    return found;
}

// Returning TRUE tells WebKit the decision has been settled here; FALSE leaves a type not listed
// below to its default handling.
gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
    auto* impl = GtkWebViewImpl::from(view);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Navigation is allowed unless a decideNavigation hook exists and refuses it. A
            // request without a URI is put to the hook as an empty string, so the hook has to cope
            // with that.
            bool allow = !impl || !impl->hooks().decideNavigation ||
                         impl->hooks().decideNavigation(uri ? uri : "");
            if (allow) {
                useNavigation(view, decision, uri);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // There is only one window: a request for another opens nothing.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // Never turn a response into a download: the view shows what it can.
            webkit_policy_decision_use(decision);
            return TRUE;
    }
    return FALSE;
}

// A null result tells WebKit that no new view was made, so a page's window.open() gets no window.
// This backs up the new-window branch of onDecidePolicy.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer) {
    auto* impl = GtkWebViewImpl::from(view);
    // The flag is set before the hook is looked up, so it is right even when nobody listens, and a
    // hook that acts on the view at once already finds it set.
    if (impl)
        impl->setProcessEnded(true);
    if (!impl || !impl->hooks().onPageProcessEnded)
        return;
    // Crashed is the starting value: a reason that matches neither test below is reported as a
    // crash.
    auto end = shell::PageProcessEnd::Crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        end = shell::PageProcessEnd::ExceededMemoryLimit;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        end = shell::PageProcessEnd::EndedByShell;
    impl->hooks().onPageProcessEnded(*impl, end);
}

void onResponsiveChanged(WebKitWebView* view, GParamSpec*, gpointer) {
    auto* impl = GtkWebViewImpl::from(view);
    if (!impl || !impl->hooks().onResponsivenessChanged)
        return;
    // A property notification carries no value, so the current one is read from the view; the same
    // hook reports both the loss and the return of responsiveness.
    impl->hooks().onResponsivenessChanged(*impl,
                                          webkit_web_view_get_is_web_process_responsive(view));
}

// Start-up frees much of what it allocated (configuration text, rendered
// scripts, the window-system module's image) in the middle of the heap, where
// the allocator keeps it for reuse; a window that stays open all day never
// reuses most of it. Once the first page has loaded, it goes back to the
// system.
void onFirstLoadFinished(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // WebKit also sends this event after a failed load, so a first page that could not be reached
    // still leads to the trim.
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    // Removes itself, so the trim is scheduled once per view. Matching is by function and data
    // together: the null here must equal the data given when create() connected the handler, or it
    // would stay connected.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(onFirstLoadFinished),
                                         nullptr);
    // The delay lets the work that follows a load settle first. The callback uses neither the view
    // nor the window, so it does no harm if the window closes within that second.
    g_timeout_add_seconds(
        1,
        [](gpointer) -> gboolean {
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// The ended flag is cleared at the start of a load and not at its end, since by then a process is
// at work on the page again. The finished hook runs for each load, unlike the one-time handler
// above.
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    auto* impl = GtkWebViewImpl::from(view);
    if (event == WEBKIT_LOAD_STARTED && impl)
        impl->setProcessEnded(false);
    if (event == WEBKIT_LOAD_FINISHED && impl && impl->hooks().onLoadFinished)
        impl->hooks().onLoadFinished(*impl);
}

// Runs for messages the page posts to the "ipc" handler. Values other than strings are dropped
// without an answer to the page, so structured data has to be serialised by the sender.
void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* impl = static_cast<GtkWebViewImpl*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!impl->hooks().onIpcMessage || !jsc_value_is_string(value))
        return;
    // The string is newly allocated for the caller, so it is freed here, after the hook has
    // returned.
    char* text = jsc_value_to_string(value);
    impl->hooks().onIpcMessage(*impl, text ? text : "");
    g_free(text);
}

// False for a null display, which makes positionKnown() answer true when there is no display at
// all.
bool onWayland(GdkDisplay* display) {
    return display && GDK_IS_WAYLAND_DISPLAY(display);
}

// The monitor a new window opens on: under X11 the one under the pointer, as
// GTK centres there; otherwise the primary one, else the first.
GdkMonitor* openingMonitor(GdkDisplay* display) {
    if (!display)
        return nullptr;
    // Wayland gives clients no global pointer position, so the lookup by pointer is left to the
    // other backends.
    if (!onWayland(display)) {
        if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
            if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
                gint x = 0, y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y))
                    return monitor;
            }
        }
    }
    // A display may have no primary monitor configured, hence the fall back to monitor 0. Null
    // comes out only when the display is null or has no monitors.
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// Negative sizes become 0 before the cast: -1 as an unsigned 32-bit value would be 4294967295.
// Positions keep their sign, as a monitor can lie left of or above the origin.
shell::Rect toRect(const GdkRectangle& r) {
    return {{r.x, r.y},
            {static_cast<std::uint32_t>(std::max(0, r.width)),
             static_cast<std::uint32_t>(std::max(0, r.height))}};
}

// A monitor's whole area and work area in the logical pixels windows are
// sized in.
struct MonitorAreas {
    shell::Rect whole;
    shell::Rect work;
};

// Starts from what GDK reports and corrects it with the compositor's own mode and scale when the
// monitor has a matching output. Without one, as under X11, GDK's numbers are returned unchanged.
MonitorAreas logicalAreasOf(GdkMonitor* monitor, const WaylandOutputs& outputs) {
    GdkRectangle whole, work;
    gdk_monitor_get_geometry(monitor, &whole);
    gdk_monitor_get_workarea(monitor, &work);
    MonitorAreas areas{toRect(whole), toRect(work)};
    if (auto output = outputs.of(monitor)) {
        // Both conversions are given the whole monitor's size as GDK reported it, so the work area
        // is corrected by the same measure as the monitor it lies in.
        auto reported = areas.whole.size;
        areas = {shell::logicalArea(areas.whole, reported, *output),
                 shell::logicalArea(areas.work, reported, *output)};
    }
    return areas;
}

// An empty size stands for an unknown monitor. Under Wayland each call asks the compositor afresh,
// which costs blocking round trips.
shell::Size workAreaOf(GdkMonitor* monitor) {
    if (!monitor)
        return {};
    return logicalAreasOf(monitor, WaylandOutputs::read(gdk_monitor_get_display(monitor)))
        .work.size;
}

}  // namespace

Result<std::unique_ptr<GtkWindowImpl>> GtkWindowImpl::create(GtkPlatform& platform,
                                                             const shell::WindowSpec& desc,
                                                             shell::WebViewHooks hooks) {
    std::unique_ptr<GtkWindowImpl> self(new GtkWindowImpl());
    self->label_ = desc.label;
    WebKitWebContext* context = platform.webContext(desc.dataFolderName, desc.pageMemoryLimitMb);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& source : hooks.initScripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler(content, "ipc");
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    if (!hasGpuRenderNode()) {
        // Without a GPU, GL compositing runs on a software rasteriser: measured
        // here it costs a quarter more memory and a slower first frame than
        // painting without it, and buys nothing a trading screen needs.
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", settings,
                                              nullptr));
    g_object_unref(settings);
    self->webView_ = std::make_unique<GtkWebViewImpl>(desc.label, view, std::move(hooks));
    g_object_set_data(G_OBJECT(view), "velmora-view", self->webView_.get());
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(onScriptMessage),
                     self->webView_.get());
    g_object_unref(content);  // the view holds it
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(onFirstLoadFinished), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(onResponsiveChanged),
                     nullptr);
    connectLoadSignals(view);
    watchPageDialogs(view);
    watchPageAlerts(context, view, self->webView_->hooks().notifyingOrigins);

    // The page is asked for before the frame around it is built: its load
    // waits for nothing here, and the window, menu and keys are ready long
    // before it first paints.
    webkit_web_view_set_zoom_level(view, self->webView_->hooks().zoomLevel);
    webkit_web_view_load_uri(view, desc.url.c_str());

    self->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = self->window_;
    gtk_window_set_title(window, desc.title.c_str());
    // A screen smaller than the window (a small laptop, or a scaled one) gets
    // the largest window that fits it whole, close button included.
    auto fitted = shell::fitToWorkArea(desc.innerSize, desc.minInnerSize,
                                       workAreaOf(openingMonitor(gdk_display_get_default())),
                                       shell::kFrameAllowance);
    gtk_window_set_default_size(window, static_cast<gint>(fitted.size.width),
                                static_cast<gint>(fitted.size.height));
    if (desc.centered)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (!desc.iconRgba.empty()) {
        GBytes* bytes = g_bytes_new_static(desc.iconRgba.data(), desc.iconRgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(desc.iconWidth),
            static_cast<int>(desc.iconHeight), static_cast<int>(desc.iconWidth * 4));
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (platform.menu()) {
        GtkAccelGroup* accel = gtk_accel_group_new();
        gtk_window_add_accel_group(window, accel);
        // The window's own standard actions run here, on this window; the
        // rest go to the application.
        GtkWindowImpl* owner = self.get();
        GtkWidget* bar =
            buildMenuBar(*platform.menu(), accel, [owner, &platform](shell::MenuAction action) {
                if (runWindowMenuAction(*owner, *platform.menu(), action))
                    return;
                if (platform.menuHandler())
                    platform.menuHandler()(action);
            });
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        g_object_unref(accel);
    }
    addPageKeys(window, *self->webView_);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    // The minimum is asked of the content, not set as the window's geometry
    // hints: with client-side decorations (Wayland) GTK applies those to the
    // whole surface, title bar and shadows included, and the content could
    // then be made smaller than the minimum.
    gtk_widget_set_size_request(box, static_cast<gint>(fitted.minimum.width),
                                static_cast<gint>(fitted.minimum.height));
    gtk_container_add(GTK_CONTAINER(window), box);

    g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), self.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), self.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), self.get());
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), self.get());

    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return self;
}

// Disconnects before destroying, so that onDestroy does not run on an object being torn down;
// listeners therefore get no Destroyed event on this path. If GTK destroyed the window earlier,
// window_ is already null and nothing is left to do.
GtkWindowImpl::~GtkWindowImpl() {
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

// The guard the methods returning Status begin with. Getters test window_ themselves, because they
// return a value type.
Status GtkWindowImpl::alive() const {
    if (!window_)
        return std::unexpected(gone());
    return {};
}

// GTK's scale is a whole number of device pixels per logical pixel. A closed window yields 1, so
// the result can be used as a divisor without a check.
int GtkWindowImpl::scale() const {
    return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
}

// Measures the window's content in device pixels, the menu bar included: 1280 by 720 logical at
// scale 2 gives 2560 by 1440.
Result<shell::Size> GtkWindowImpl::innerSize() const {
    if (!window_)
        return std::unexpected(gone());
    gint w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    int s = scale();
    return shell::Size{static_cast<std::uint32_t>(std::max(0, w * s)),
                       static_cast<std::uint32_t>(std::max(0, h * s))};
}

Result<shell::Position> GtkWindowImpl::outerPosition() const {
    if (!window_)
        return std::unexpected(gone());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    int s = scale();
    // The GDK window exists only once the widget is realized. Its frame extents include the window
    // manager's title bar and borders; before that, GTK's own idea of the position has to do.
    if (gdk) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return shell::Position{frame.x * s, frame.y * s};
    }
    gint x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return shell::Position{x * s, y * s};
}

Result<bool> GtkWindowImpl::isMaximized() const {
    if (!window_)
        return std::unexpected(gone());
    // Under Wayland the new size of a maximize can be reported before the
    // window's own flag follows; the GDK window has the state by then.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    bool pending = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED);
    // Either flag is enough, so the answer turns false only when both have cleared.
    return pending || gtk_window_is_maximized(window_) != FALSE;
}

// Reads the state kept by onWindowState, so the answer changes when the window system reports the
// change and not when it is requested. Before the first such event it is false.
Result<bool> GtkWindowImpl::isMinimized() const {
    if (!window_)
        return std::unexpected(gone());
    return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Taken from the same stored state: right after setFullscreen() it can still give the old value.
Result<bool> GtkWindowImpl::isFullscreen() const {
    if (!window_)
        return std::unexpected(gone());
    return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// Tells whether the widget is shown, not whether it can be seen: a minimized window still counts
// as visible.
Result<bool> GtkWindowImpl::isVisible() const {
    if (!window_)
        return std::unexpected(gone());
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

Result<bool> GtkWindowImpl::isDecorated() const {
    if (!window_)
        return std::unexpected(gone());
    return gtk_window_get_decorated(window_) != FALSE;
}

Result<bool> GtkWindowImpl::isResizable() const {
    if (!window_)
        return std::unexpected(gone());
    return gtk_window_get_resizable(window_) != FALSE;
}

// Works on the default display once the window is gone, and returns an empty list when there is no
// display. The outputs are read once, ahead of the loop, so the number of round trips does not
// grow with the number of monitors.
std::vector<shell::Monitor> GtkWindowImpl::availableMonitors() const {
    std::vector<shell::Monitor> out;
    GdkDisplay* display =
        window_ ? gtk_widget_get_display(GTK_WIDGET(window_)) : gdk_display_get_default();
    if (!display)
        return out;
    const auto outputs = WaylandOutputs::read(display);
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        auto [whole, work] = logicalAreasOf(monitor, outputs);
        int s = gdk_monitor_get_scale_factor(monitor);
        // Positions are multiplied by the signed factor, because they can be negative: a monitor
        // at x = -1920 with scale 2 lands at -3840. Sizes use the unsigned copy to match their
        // type, so 1920 by 1080 becomes 3840 by 2160.
        auto device = [s](const shell::Rect& r) {
            auto u = static_cast<std::uint32_t>(s);
            return shell::Rect{{r.position.x * s, r.position.y * s},
                               {r.size.width * u, r.size.height * u}};
        };
        auto wholeDevice = device(whole);
        out.push_back(
            {wholeDevice.position, wholeDevice.size, static_cast<double>(s), device(work)});
    }
    return out;
}

// False under Wayland, which does not tell a client where its window is. onConfigure relies on
// this to hold back Moved events.
bool GtkWindowImpl::positionKnown() const {
    GdkDisplay* display =
        window_ ? gtk_widget_get_display(GTK_WIDGET(window_)) : gdk_display_get_default();
    return !onWayland(display);
}

// Call it before show() or setFocus(), since those make the present that uses the token.
Status GtkWindowImpl::useActivationToken(const std::string& token) {
    if (auto ok = alive(); !ok)
        return ok;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (onWayland(display)) {
        // Spent by the next present, which asks the compositor to activate.
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    } else {
        // Takes the launch's time as the user's last action on this window
        // and ends the launcher's start-up feedback.
        gtk_window_set_startup_id(window_, token.c_str());
    }
    return {};
}

Status GtkWindowImpl::setInnerSize(shell::Size size) {
    if (auto ok = alive(); !ok)
        return ok;
    int s = scale();
    // The division drops the remainder, so 1281 device pixels at scale 2 become 640 logical ones
    // and read back as 1280. GTK requires sizes above zero, hence the floor of 1.
    gtk_window_resize(window_, std::max<int>(1, static_cast<int>(size.width) / s),
                      std::max<int>(1, static_cast<int>(size.height) / s));
    return {};
}

// Division rounds toward zero, so at scale 2 both 101 and 100 become 50. Under Wayland a client
// cannot place its window, so there the move has no effect although the call still succeeds.
Status GtkWindowImpl::setOuterPosition(shell::Position position) {
    if (auto ok = alive(); !ok)
        return ok;
    int s = scale();
    gtk_window_move(window_, position.x / s, position.y / s);
    return {};
}

Status GtkWindowImpl::setDecorations(bool decorated) {
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_set_decorated(window_, decorated);
    return {};
}

// Only asks for the change; the window manager may take a moment or refuse, and success here means
// no more than that the window was open.
Status GtkWindowImpl::setFullscreen(bool fullscreen) {
    if (auto ok = alive(); !ok)
        return ok;
    if (fullscreen) {
        gtk_window_fullscreen(window_);
    } else {
        gtk_window_unfullscreen(window_);
    }
    return {};
}

Status GtkWindowImpl::maximize() {
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_maximize(window_);
    return {};
}

Status GtkWindowImpl::unminimize() {
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_deiconify(window_);
    return {};
}

// Presenting also raises the window and asks for focus, beyond making it visible.
Status GtkWindowImpl::show() {
    if (auto ok = alive(); !ok)
        return ok;
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    return {};
}

Status GtkWindowImpl::setFocus() {
    if (auto ok = alive(); !ok)
        return ok;
    // Presenting would bring back a hidden or minimized window, so in those states the call leaves
    // it as it is and still returns success. Callers that want it back use show() or unminimize()
    // first.
    if ((state_ & GDK_WINDOW_STATE_ICONIFIED) || !gtk_widget_get_visible(GTK_WIDGET(window_))) {
        return {};
    }
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    // Asks at the GDK level too, beyond GTK's present; this needs a realized window.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
        gdk_window_focus(gdk, GDK_CURRENT_TIME);
    }
    return {};
}

// An active window already has the user's attention, so nothing is set. Otherwise the hint stays
// on until the watch below sees the window become active.
Status GtkWindowImpl::requestAttention() {
    if (auto ok = alive(); !ok)
        return ok;
    if (gtk_window_is_active(window_))
        return {};
    gtk_window_set_urgency_hint(window_, TRUE);
    // Connected once however often attention is requested; a non-zero id marks it as done. The
    // property changes on losing focus as well, so the handler checks for active before clearing.
    // It works only on the window it is handed and needs no pointer to this object.
    if (!urgencyWatch_) {
        urgencyWatch_ = g_signal_connect(window_, "notify::is-active",
                                         G_CALLBACK(+[](GtkWindow* window, GParamSpec*, gpointer) {
                                             if (gtk_window_is_active(window))
                                                 gtk_window_set_urgency_hint(window, FALSE);
                                         }),
                                         nullptr);
    }
    return {};
}

// Takes the same route as the close button, through a delete-event, so listeners hear
// CloseRequested and then Destroyed.
Status GtkWindowImpl::close() {
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_close(window_);
    return {};
}

// There is no way to remove a listener: it stays until this object goes, so whatever it captures
// must last that long.
void GtkWindowImpl::addEventListener(std::function<void(const shell::WindowEvent&)> listener) {
    listeners_.push_back(std::move(listener));
}

void GtkWindowImpl::emit(const shell::WindowEvent& event) {
    // A listener may add another; iterate over what is there now.
    auto listeners = listeners_;
    // These are copies, so a listener added during this event first hears the next one, and
    // changes a listener makes to its own by-value captures are lost between events.
    for (auto& listener : listeners)
        listener(event);
}

// GTK can send this event without any change in geometry, so the values are compared with the last
// ones and only differences are passed on. One event can lead to both Resized and Moved, in that
// order.
gboolean GtkWindowImpl::onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    int s = self->scale();
    shell::Size size{static_cast<std::uint32_t>(event->width * s),
                     static_cast<std::uint32_t>(event->height * s)};
    // The frame's position is preferred, so that Moved agrees with outerPosition(); the event's
    // own coordinates serve only if that fails.
    auto position = self->outerPosition().value_or(shell::Position{event->x * s, event->y * s});
    // The first event counts as a change even if its size equals the initial value of lastSize_.
    bool resized = !self->haveGeometry_ || size != self->lastSize_;
    // A Wayland client only ever sees 0,0: there is no move to report.
    bool moved = self->positionKnown() && (!self->haveGeometry_ || position != self->lastPosition_);
    // Stored before listeners run, so a configure event that arrives while one of them is working
    // is compared with the new geometry and not reported twice.
    self->haveGeometry_ = true;
    self->lastSize_ = size;
    self->lastPosition_ = position;
    if (resized)
        self->emit({shell::WindowEvent::Kind::Resized, size, {}});
    if (moved)
        self->emit({shell::WindowEvent::Kind::Moved, {}, position});
    // Lets GTK go on with its own handling of the event.
    return FALSE;
}

// Keeps the whole set of flags, replacing the old one, for isMinimized(), isFullscreen() and
// setFocus() to test.
gboolean GtkWindowImpl::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->state_ = event->new_window_state;
    return FALSE;
}

// The request is an announcement only. GTK destroys the window after this returns, which brings on
// onDestroy.
gboolean GtkWindowImpl::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->emit({shell::WindowEvent::Kind::CloseRequested, {}, {}});
    return FALSE;  // nobody prevents the close
}

void GtkWindowImpl::onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // Cleared first, so a listener that calls back into this object gets the gone() error and not
    // a widget in the middle of destruction.
    self->window_ = nullptr;
    // The view still exists here, as a window's children go after its destroy handlers have run.
    // This must come before detach(), which makes widget() return null.
    g_object_set_data(G_OBJECT(self->webView_->widget()), "velmora-view", nullptr);
    self->webView_->detach();
    // Comes last, when the object is already in its final closed state.
    self->emit({shell::WindowEvent::Kind::Destroyed, {}, {}});
}

}  // namespace velmora::gtk
