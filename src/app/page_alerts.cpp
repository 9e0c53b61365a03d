/*
 * Ties the web view's permission, autoplay and notification hooks to the platform origin.
 * Permission and autoplay requests both end in isPlatformOrigin, which compares parsed URLs
 * instead of text, while the notification hooks act on the window.
 */
#include "app/page_alerts.hpp"

#include "app/second_instance.hpp"
#include "base/url.hpp"

namespace velmora::app {
namespace {

int effectivePort(const Url& url) {
    // A negative port means none was given, so the scheme's default stands in: an https URL
    // without a port equals the same one with :443.
    if (url.port >= 0)
        return url.port;
    if (url.scheme == "http")
        return 80;
    if (url.scheme == "https")
        return 443;
    return -1;
}

// Scheme, host and port, as the web compares origins; anything the reader
// cannot read, or without a host, is nobody's.
bool isPlatformOrigin(const PlatformSettings& platform, std::string_view text) {
    auto url = parseUrl(text);
    auto origin = parseUrl(platform.platformOrigin);
    if (!url || !origin || !url->host || !origin->host)
        return false;
    return url->scheme == origin->scheme && *url->host == *origin->host &&
           effectivePort(*url) == effectivePort(*origin);
}

}  // namespace

bool grantsPermission(const PlatformSettings& platform, shell::Permission permission,
                      std::string_view origin) {
    return permission == shell::Permission::Notifications && isPlatformOrigin(platform, origin);
}

bool allowsAutoplay(const PlatformSettings& platform, std::string_view url) {
    return isPlatformOrigin(platform, url);
}

void installPageAlerts(shell::ShellHandle& app, const std::string& label,
                       shell::WebViewHooks& hooks) {
    // The hooks capture this shared pointer, which keeps the configuration alive for as long as
    // they exist.
    auto config = app.sharedConfig();
    hooks.decidePermission = [config](shell::Permission permission, const std::string& origin) {
        return grantsPermission(config->platform, permission, origin);
    };
    // An origin that does not parse or has no host leaves notifyingOrigins as it was.
    if (auto origin = parseUrl(config->platform.platformOrigin); origin && origin->host)
        hooks.notifyingOrigins = {config->platform.platformOrigin};
    hooks.allowsAutoplay = [config](const std::string& url) {
        return allowsAutoplay(config->platform, url);
    };
    hooks.onNotificationShown = [app, label](shell::WebView&) {
        // Looked up by label at each notification, because the window may no longer exist.
        if (auto* window = app.window(label))
            (void)window->requestAttention();
    };
    hooks.onNotificationClicked = [app](shell::WebView&, const std::string& activationToken) {
        bringMainWindowForward(app, activationToken);
    };
}

}  // namespace velmora::app
