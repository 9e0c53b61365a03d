#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::shell {

enum class EditCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };

// The keys the window gives the page's own controls, whatever has the focus
// inside the page: F5 and Ctrl+R, Ctrl+Shift+R and Shift+F5, Ctrl+plus
// (Ctrl+equal, keypad plus), Ctrl+minus, Ctrl+0.
enum class PageKey { Reload, ReloadBypassingCache, ZoomIn, ZoomOut, ZoomReset };

// What a page asks the engine for. Clipboard is reading it: writing needs
// no permission.
enum class Permission { Notifications, Camera, Microphone, Location, Clipboard, Other };

// Why the process that runs a web view's page ended. Killed by a signal (a
// fault in the engine or a graphics driver, the kernel's out-of-memory
// killer, kill -9) counts as a crash.
enum class PageProcessEnd { Crashed, ExceededMemoryLimit, EndedByShell };

// A request that a page made to one of the shell's URL schemes.
struct SchemeRequest {
    std::string method;
    std::string url;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;
};

using SchemeResponder = std::function<void(SchemeResponse)>;

// A main-frame load that ended without a page, as the engine reports it.
struct LoadFailure {
    std::string url;
    std::string domain;  // the error's domain by name, e.g. "g-io-error-quark"
    int code = 0;
    std::string message;
    // The engine refused the connection's certificate.
    bool certificateRefused = false;
};

class WebView {
  public:
    virtual ~WebView() = default;
    virtual std::string label() const = 0;
    virtual std::string currentUrl() const = 0;
    // Main thread only, like everything on a web view.
    virtual void evaluateScript(const std::string& script) = 0;
    virtual void runEditCommand(EditCommand command) = 0;
    // Loads the URL in place; the navigation decision is asked as for any
    // other navigation.
    virtual void loadUrl(const std::string& url) = 0;
    // Ends the page's process; the view then reports it ended with
    // PageProcessEnd::EndedByShell.
    virtual void terminatePageProcess() = 0;
    // Asks the page's process to run an empty script, out of the page's
    // reach; `answered` runs on the main thread once it has, or once the
    // view gives up on it. A page busy in a script answers when it is done.
    virtual void probe(std::function<void()> answered) = 0;
    // Loads the page again; the navigation decision is asked as for any load.
    virtual void reload(bool bypassCache) = 0;
    // The page's zoom, 1.0 being 100 %.
    virtual double zoomLevel() const = 0;
    virtual void setZoomLevel(double level) = 0;
};

// What the portable core decides for the web views of a window. Each member
// is called on the main thread.
struct WebViewHooks {
    // A navigation action's URL as text. true: go there in place.
    std::function<bool(const std::string& url)> decideNavigation;
    // Handlers by scheme name ("app", "ipc"). The responder may be called
    // later and from any thread.
    std::map<std::string, std::function<void(WebView&, SchemeRequest, SchemeResponder)>> schemes;
    // Bodies posted to the "ipc" script message handler.
    std::function<void(WebView&, const std::string& body)> onIpcMessage;
    // Scripts run at document start in the main frame, in this order.
    std::vector<std::string> initScripts;
    // The page's process has ended: the view shows its last frame until it
    // is given something to load.
    std::function<void(WebView&, PageProcessEnd)> onPageProcessEnded;
    // The page's process stopped (false) or resumed (true) answering the
    // view; a page in an endless loop stops answering.
    std::function<void(WebView&, bool responsive)> onResponsivenessChanged;
    // A main-frame load failed. true: the hook shows something in its place,
    // and the engine shows no error text of its own.
    std::function<bool(WebView&, const LoadFailure&)> onLoadFailed;
    // A main-frame load committed: a page (whatever its status) is arriving.
    std::function<void(WebView&, const std::string& url)> onLoadCommitted;
    // The engine shows (true) or closed (false) a dialog of its own for the
    // page (a script dialog, an authentication dialog, a file chooser); a
    // script dialog holds the page's process until it closes.
    std::function<void(WebView&, bool shown)> onPageDialog;
    // One of the page's keys was pressed in the window.
    std::function<void(WebView&, PageKey)> onPageKey;
    // The page's zoom when the view is made.
    double zoomLevel = 1.0;

    // Whether a page of `origin` ("scheme://host:port"; "" when the engine
    // does not say whose request it is) gets `permission` when it asks.
    std::function<bool(Permission, const std::string& origin)> decidePermission;
    // The origins that have the notification permission from their first
    // load, with no question. One web context serves every window: the
    // first window's list holds.
    std::vector<std::string> notifyingOrigins;
    // Whether the page that a main-frame navigation to `url` opens may play
    // sound without a click.
    std::function<bool(const std::string& url)> allowsAutoplay;
    // The page showed a notification on the desktop.
    std::function<void(WebView&)> onNotificationShown;
    // The trader clicked one, with the activation token the desktop gave
    // for it ("" when it gave none); the page's onclick runs next.
    std::function<void(WebView&, const std::string& activationToken)> onNotificationClicked;
    // A load of the page has ended: its load event has run, or it failed.
    std::function<void(WebView&)> onLoadFinished;
};

}  // namespace velmora::shell
