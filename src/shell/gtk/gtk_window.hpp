/*
 * Declares the GTK side of the shell's window and web view. The window object owns the view
 * object, but both refer to their widgets through raw pointers, because the widgets belong to GTK
 * and can go first. When that happens the pointers are set to null and the C++ objects stay usable
 * until their owner drops them.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/window.hpp"

namespace velmora::gtk {

class GtkPlatform;

// Wraps the WebKit view without owning it. It also keeps the hooks that the signal handlers call,
// so it must exist before those are connected.
class GtkWebViewImpl final : public shell::WebView {
  public:
    GtkWebViewImpl(std::string label, WebKitWebView* view, shell::WebViewHooks hooks)
        : label_(std::move(label)), view_(view), hooks_(std::move(hooks)) {}

    std::string label() const override { return label_; }
    std::string currentUrl() const override;
    void evaluateScript(const std::string& script) override;
    void runEditCommand(shell::EditCommand command) override;
    void loadUrl(const std::string& url) override;
    void terminatePageProcess() override;
    void probe(std::function<void()> answered) override;
    void reload(bool bypassCache) override;
    double zoomLevel() const override;
    void setZoomLevel(double level) override;

    // Null after detach(), so callers have to check it.
    WebKitWebView* widget() const { return view_; }
    const shell::WebViewHooks& hooks() const { return hooks_; }
    // Handlers that use the result test it for null first; a new one should do the same.
    static GtkWebViewImpl* from(WebKitWebView* view);
    // The widget is gone with its window; later calls do nothing.
    void detach() { view_ = nullptr; }
    // From the page's process ending to the next load, which starts a new one.
    void setProcessEnded(bool ended) { processEnded_ = ended; }

  private:
    std::string label_;
    WebKitWebView* view_;  // owned by the window's widget tree
    shell::WebViewHooks hooks_;
    bool processEnded_ = false;
};

// Made only through create(), as the constructor is private. Signal handlers hold its address, so
// the object must stay where it was allocated.
class GtkWindowImpl final : public shell::Window {
  public:
    static Result<std::unique_ptr<GtkWindowImpl>> create(GtkPlatform& platform,
                                                         const shell::WindowSpec& desc,
                                                         shell::WebViewHooks hooks);
    ~GtkWindowImpl() override;

    std::string label() const override { return label_; }
    // Stays valid after the window is destroyed, for as long as this object lives.
    shell::WebView& webView() override { return *webView_; }

    Result<shell::Size> innerSize() const override;
    Result<shell::Position> outerPosition() const override;
    Result<bool> isMaximized() const override;
    Result<bool> isMinimized() const override;
    Result<bool> isFullscreen() const override;
    Result<bool> isVisible() const override;
    Result<bool> isDecorated() const override;
    Result<bool> isResizable() const override;
    std::vector<shell::Monitor> availableMonitors() const override;
    bool positionKnown() const override;

    Status setInnerSize(shell::Size size) override;
    Status setOuterPosition(shell::Position position) override;
    Status setDecorations(bool decorated) override;
    Status setFullscreen(bool fullscreen) override;
    Status maximize() override;
    Status unminimize() override;
    Status show() override;
    Status setFocus() override;
    Status close() override;
    Status useActivationToken(const std::string& token) override;
    Status requestAttention() override;

    void addEventListener(std::function<void(const shell::WindowEvent&)> listener) override;

    // Null after the window has been destroyed.
    GtkWindow* widget() const { return window_; }

  private:
    GtkWindowImpl() = default;
    Status alive() const;
    int scale() const;
    void emit(const shell::WindowEvent& event);
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);

    std::string label_;
    GtkWindow* window_ = nullptr;  // null once destroyed
    std::unique_ptr<GtkWebViewImpl> webView_;
    std::vector<std::function<void(const shell::WindowEvent&)>> listeners_;
    // The flags from the latest window-state event; none are set until one arrives.
    GdkWindowState state_ = GdkWindowState(0);
    shell::Size lastSize_;
    shell::Position lastPosition_;
    // False until the first configure event; lastSize_ and lastPosition_ mean nothing before that.
    bool haveGeometry_ = false;
    // Handler id of the watch that clears the urgency hint; 0 means it has not been connected yet.
    gulong urgencyWatch_ = 0;
};

}  // namespace velmora::gtk
