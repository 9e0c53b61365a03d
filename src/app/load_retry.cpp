/*
 * Replaces a failed main-frame load with a local waiting page, then loads the target again by
 * timer or when the network returns. The hooks set by install feed failures and arrivals to one
 * shared LoadRetry; a failure is classified, the waiting page queued and the timer armed. Each
 * load carries a generation number and is dropped if generation_ has moved on by the time it runs,
 * so a newer failure, a network try or an arrived page overrides older work without cancelling
 * timers.
 */
#include "app/load_retry.hpp"

#include <cctype>
#include <cstdio>

#include "app/load_retry_schedule.hpp"

namespace velmora::app {
namespace {

bool isUnreachablePage(const std::string& url) {
    // Only the exact page, or the page followed by a query or fragment, matches; a longer name
    // such as unreachable.html2 does not.
    std::string page = kUnreachablePageUrl;
    return url == page || url.starts_with(page + "?") || url.starts_with(page + "#");
}

std::string percentEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Everything else is escaped so that the target's own & or # cannot end the to= value: '&'
        // is 0x26 and becomes %26.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

LoadRetry::LoadRetry(shell::ShellHandle app, std::string label, Log log)
    : app_(std::move(app)), label_(std::move(label)), log_(std::move(log)) {}

void LoadRetry::install(shell::ShellHandle& app, const std::string& label,
                        shell::WebViewHooks& hooks) {
    // Both hooks share ownership of the retry. weak_from_this depends on that shared owner, and
    // pending callbacks do nothing once it is gone.
    auto retry = std::make_shared<LoadRetry>(
        app, label, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    auto failed = std::move(hooks.onLoadFailed);
    hooks.onLoadFailed = [retry, failed](shell::WebView& view, const shell::LoadFailure& failure) {
        // A failure that an earlier hook handles never reaches the retry, so it is not counted.
        if (failed && failed(view, failure))
            return true;
        return retry->onLoadFailed(failure);
    };
    auto committed = std::move(hooks.onLoadCommitted);
    hooks.onLoadCommitted = [retry, committed](shell::WebView& view, const std::string& url) {
        if (committed)
            committed(view, url);
        retry->onLoadCommitted(url);
    };
}

std::string LoadRetry::unreachablePageUrl(LoadFailureClass why, std::chrono::seconds wait,
                                          const std::string& target) {
    return std::string(kUnreachablePageUrl) +
           "?why=" + (why == LoadFailureClass::NotSafe ? "unsafe" : "network") +
           "&in=" + std::to_string(wait.count()) + "&to=" + percentEncode(target);
}

bool LoadRetry::onLoadFailed(const shell::LoadFailure& failure) {
    auto why = classifyLoadFailure(failure);
    // The local page itself never needs the network.
    if (why == LoadFailureClass::NotOurs || isUnreachablePage(failure.url))
        return false;
    target_ = failure.url;
    // Counted before the lookup: the first failure asks for loadRetryDelay(1), which is 2 s, and
    // the sixth gets 64 s cut to 60 s.
    auto wait = loadRetryDelay(++failures_);
    std::uint64_t generation = ++generation_;
    waiting_ = true;
    networkTryLeft_ = true;
    std::string what = why == LoadFailureClass::NotSafe ? "refused the connection's security for "
                                                        : "could not reach ";
    log_("page: the web view " + what + target_ + " (" + failure.message + "); trying again in " +
         std::to_string(wait.count()) + " s");
    // The waiting page and the timed retry share one generation. Showing the page must not void
    // the retry, so onLoadCommitted ignores this page.
    load(generation, unreachablePageUrl(why, wait, target_));
    std::weak_ptr<LoadRetry> weak = weak_from_this();
    app_.platform().eventLoop().postAfter(wait, [weak, generation] {
        if (auto self = weak.lock())
            self->load(generation, self->target_);
    });
    watchNetwork();
    return true;
}

void LoadRetry::onLoadCommitted(const std::string& url) {
    if (isUnreachablePage(url))
        return;
    // A page arrived (the platform's, or another the shell chose to show):
    // nothing is waiting any more, and the next failure starts afresh.
    ++generation_;
    failures_ = 0;
    waiting_ = false;
    networkTryLeft_ = false;
}

void LoadRetry::onNetworkChanged(bool available) {
    if (!available || !waiting_ || !networkTryLeft_)
        return;
    networkTryLeft_ = false;
    log_("page: the network is available again; trying " + target_ + " now");
    // The new generation makes the timed retry stale; if this try fails too, onLoadFailed arms
    // another.
    load(++generation_, target_);
}

void LoadRetry::load(std::uint64_t generation, std::string url) {
    // Queued: the view reports a failure from inside its own calls, and a
    // load started from there would re-enter it.
    std::weak_ptr<LoadRetry> weak = weak_from_this();
    app_.runOnMain([weak, generation, url = std::move(url)] {
        auto self = weak.lock();
        if (!self || generation != self->generation_)
            return;
        if (auto* window = self->app_.window(self->label_))
            window->webView().loadUrl(url);
    });
}

void LoadRetry::watchNetwork() {
    // Made at the first failure: a start whose page loads never asks for it.
    if (watchingNetwork_)
        return;
    watchingNetwork_ = true;
    std::weak_ptr<LoadRetry> weak = weak_from_this();
    app_.platform().watchNetwork([weak](bool available) {
        if (auto self = weak.lock())
            self->onNetworkChanged(available);
    });
}

}  // namespace velmora::app
