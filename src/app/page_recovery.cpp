#include "app/page_recovery.hpp"

#include <cstdio>

#include "app/navigation_policy.hpp"
#include "app/page_heartbeat.hpp"
#include "base/url.hpp"

namespace velmora::app {
namespace {

const char* reasonText(shell::PageProcessEnd end) {
    switch (end) {
        case shell::PageProcessEnd::Crashed:
            return "crashed or was killed";
        case shell::PageProcessEnd::ExceededMemoryLimit:
            return "went over its memory limit";
        case shell::PageProcessEnd::EndedByShell:
            return "was ended to reload the page";
    }
    return "ended";
}

bool isWaitingPage(const std::string& url) {
    return url.starts_with(std::string(kStoppedPageUrl) + "?");
}

}  // namespace

PageRecovery::PageRecovery(shell::ShellHandle app, std::string label, Now now, Log log)
    : app_(std::move(app)), label_(std::move(label)), now_(std::move(now)), log_(std::move(log)) {}

void PageRecovery::install(shell::ShellHandle& app, const std::string& label,
                           shell::WebViewHooks& hooks) {
    auto recovery = std::make_shared<PageRecovery>(
        app, label, [] { return RestartSchedule::Clock::now(); },
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    // WebKit's own view of the page's answers, and ours for a page nobody
    // touches, feed the same state.
    std::weak_ptr<PageRecovery> weak = recovery;
    auto heartbeat = std::make_shared<PageHeartbeat>(app, label, [weak](bool responsive) {
        if (auto recovery = weak.lock())
            recovery->onResponsivenessChanged(responsive);
    });
    heartbeat->start();
    hooks.onPageProcessEnded = [recovery, heartbeat](shell::WebView& view,
                                                     shell::PageProcessEnd end) {
        heartbeat->onPageProcessEnded();
        recovery->onPageProcessEnded(view, end);
    };
    hooks.onResponsivenessChanged = [recovery](shell::WebView&, bool responsive) {
        recovery->onResponsivenessChanged(responsive);
    };
    hooks.onPageDialog = [heartbeat](shell::WebView&, bool shown) { heartbeat->onDialog(shown); };
}

std::string PageRecovery::reloadTarget(const std::string& current) const {
    const auto& platform = app_.config().platform;
    auto origin = parseUrl(platform.platformOrigin);
    std::string fallback = origin ? origin->text : platform.platformOrigin;
    if (isWaitingPage(current))
        return lastPage_.empty() ? fallback : lastPage_;
    auto url = parseUrl(current);
    if (!url)
        return fallback;
    // A blob, data or blank page died with its process or means nothing to
    // load again; the policy decides the rest, without handing anything out.
    bool loadable = url->scheme == "http" || url->scheme == "https" || url->scheme == "app";
    if (!loadable || !NavigationPolicy(platform, nullptr).allows(*url))
        return fallback;
    return url->text;
}

void PageRecovery::onPageProcessEnded(shell::WebView& view, shell::PageProcessEnd end) {
    // A question about a page that is gone has no answer to wait for.
    takeQuestionBack();
    responsive_ = true;
    std::uint64_t generation = ++loadGeneration_;
    std::string target = reloadTarget(view.currentUrl());
    lastPage_ = target;
    std::string line = std::string("page: the page's process ") + reasonText(end) + "; ";

    if (end == shell::PageProcessEnd::EndedByShell) {
        // The user chose this: no back-off, and it does not count.
        log_(line + "loading " + target + " again");
        load(generation, target);
        return;
    }
    auto wait = schedule_.onEnded(now_());
    if (!wait) {
        log_(line + "the third time within " + std::to_string(RestartSchedule::kWindow.count()) +
             " minutes: showing the page that says the platform stopped");
        load(generation, kStoppedPageUrl);
        return;
    }
    if (*wait == std::chrono::seconds(0)) {
        log_(line + "loading " + target + " again");
        load(generation, target);
        return;
    }
    log_(line + "loading " + target + " again in " + std::to_string(wait->count()) + " s");
    // The dead frame goes at once; the page comes back after the wait.
    load(generation, std::string(kStoppedPageUrl) + "?in=" + std::to_string(wait->count()));
    std::weak_ptr<PageRecovery> weak = weak_from_this();
    app_.platform().eventLoop().postAfter(*wait, [weak, generation, target] {
        if (auto self = weak.lock())
            self->load(generation, target);
    });
}

void PageRecovery::load(std::uint64_t generation, std::string url) {
    // Queued: the view reports an end from inside its own calls, and a load
    // started from there would re-enter it.
    std::weak_ptr<PageRecovery> weak = weak_from_this();
    app_.runOnMain([weak, generation, url = std::move(url)] {
        auto self = weak.lock();
        if (!self || generation != self->loadGeneration_)
            return;
        if (auto* view = self->view())
            view->loadUrl(url);
    });
}

void PageRecovery::onResponsivenessChanged(bool responsive) {
    // Two watchers report the same state; a repeat changes nothing.
    if (responsive == responsive_)
        return;
    responsive_ = responsive;
    ++askGeneration_;
    if (responsive) {
        takeQuestionBack();
        return;
    }
    askAfter(kAskAfter);
}

void PageRecovery::askAfter(std::chrono::seconds delay) {
    std::weak_ptr<PageRecovery> weak = weak_from_this();
    app_.platform().eventLoop().postAfter(delay, [weak, generation = askGeneration_] {
        auto self = weak.lock();
        if (self && generation == self->askGeneration_ && !self->responsive_)
            self->ask();
    });
}

void PageRecovery::ask() {
    services::MessageDialogRequest request;
    request.title = kHungTitle;
    request.message = kHungMessage;
    request.kind = services::MessageKind::Warning;
    // Reload first, the default: a page that shows old prices is worse than
    // a page that takes a moment to come back.
    request.buttons = {services::DialogButtons::Case::OkCancelCustom, {kHungReload, kHungWait}};
    request.parentLabel = label_;
    std::weak_ptr<PageRecovery> weak = weak_from_this();
    question_ = services::showMessageDialogAsync(
        app_, std::move(request),
        [weak, generation = askGeneration_](const services::DialogResult& answer) {
            auto self = weak.lock();
            if (!self)
                return;
            self->question_.reset();
            if (generation != self->askGeneration_)
                return;
            if (answer == kHungReload) {
                if (auto* view = self->view())
                    view->terminatePageProcess();
                return;
            }
            // "Wait", or the dialog closed without a choice.
            self->askAfter(kAskAgainAfter);
        });
}

void PageRecovery::takeQuestionBack() {
    ++askGeneration_;
    if (question_) {
        question_->dismiss();
        question_.reset();
    }
}

shell::WebView* PageRecovery::view() const {
    auto* window = app_.window(label_);
    return window ? &window->webView() : nullptr;
}

}  // namespace velmora::app
