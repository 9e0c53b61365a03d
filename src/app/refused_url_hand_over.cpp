#include "app/refused_url_hand_over.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace velmora::app {

struct RefusedUrlHandOver::Shared {
    Open open;
    Warn warn;
    Clock clock;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> waiting;
    bool stopping = false;
    bool workerStarted = false;
    // When each URL let through was last refused, for the repeats within a
    // second.
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> lastSeen;
    // When the URLs let through in the last second were.
    std::deque<std::chrono::steady_clock::time_point> letThrough;
    std::optional<std::chrono::steady_clock::time_point> lastDropped;
    std::optional<std::chrono::steady_clock::time_point> lastOtherScheme;

    // Runs on the worker until the owner goes.
    static void drain(const std::shared_ptr<Shared>& self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return self->stopping || !self->waiting.empty(); });
            if (self->stopping)
                return;
            std::string url = std::move(self->waiting.front());
            self->waiting.pop_front();
            lock.unlock();
            self->open(url);
            lock.lock();
        }
    }
};

RefusedUrlHandOver::RefusedUrlHandOver(Open open, Warn warn, Clock clock)
    : shared_(std::make_shared<Shared>()) {
    shared_->open = std::move(open);
    shared_->warn = std::move(warn);
    shared_->clock = std::move(clock);
}

RefusedUrlHandOver::~RefusedUrlHandOver() {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->waiting.clear();
    shared_->wake.notify_all();
}

namespace {

constexpr std::string_view kOpenedSchemes[] = {"http", "https", "mailto", "tel"};

// The text before the first ":", when it is a scheme's (RFC 3986: a letter,
// then letters, digits, "+", "-", ".").
std::optional<std::string> schemeOf(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 64)
        return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other))
            return std::nullopt;
        scheme += letter ? static_cast<char>(c | 0x20) : c;
    }
    return scheme;
}

}  // namespace

bool RefusedUrlHandOver::opensScheme(std::string_view url) {
    auto scheme = schemeOf(url);
    return scheme && std::find(std::begin(kOpenedSchemes), std::end(kOpenedSchemes), *scheme) !=
                         std::end(kOpenedSchemes);
}

std::string RefusedUrlHandOver::schemeWarning(std::string_view url) {
    auto scheme = schemeOf(url);
    return "navigation: a refused URL" + (scheme ? " of scheme " + *scheme + ":" : std::string()) +
           " is not opened; the desktop gets only http, https, mailto and tel links";
}

std::string RefusedUrlHandOver::burstWarning() {
    return "navigation: more than " + std::to_string(kPerSecond) +
           " refused URLs a second; the rest of this burst is not opened";
}

bool RefusedUrlHandOver::submit(const std::string& url) {
    auto& s = *shared_;
    std::unique_lock lock(s.mutex);
    const auto now = s.clock();
    if (!opensScheme(url)) {
        bool newBurst = !s.lastOtherScheme || now - *s.lastOtherScheme >= kWindow;
        s.lastOtherScheme = now;
        lock.unlock();
        if (newBurst && s.warn)
            s.warn(schemeWarning(url));
        return false;
    }
    std::erase_if(s.lastSeen, [&](const auto& entry) { return now - entry.second >= kWindow; });
    while (!s.letThrough.empty() && now - s.letThrough.front() >= kWindow)
        s.letThrough.pop_front();

    // A repeat of a URL let through keeps it quiet for another second: a page
    // that sets the same location in a loop opens it once.
    if (auto seen = s.lastSeen.find(url); seen != s.lastSeen.end()) {
        seen->second = now;
        return false;
    }

    // The queue cannot outgrow what a second lets through. A URL dropped here
    // is not remembered: when other URLs filled the second, the loop's next
    // turn still opens it once.
    if (s.letThrough.size() >= kPerSecond || s.waiting.size() >= kPerSecond) {
        bool newBurst = !s.lastDropped || now - *s.lastDropped >= kWindow;
        s.lastDropped = now;
        lock.unlock();
        if (newBurst && s.warn)
            s.warn(burstWarning());
        return false;
    }
    s.lastSeen.emplace(url, now);
    s.letThrough.push_back(now);
    s.waiting.push_back(url);
    if (!s.workerStarted) {
        // Detached: it holds the shared state itself, and a process that
        // ends does not wait for an opener still running.
        try {
            std::thread([self = shared_] { Shared::drain(self); }).detach();
            s.workerStarted = true;
        } catch (const std::system_error&) {
            s.waiting.clear();
            return false;
        }
    }
    s.wake.notify_one();
    return true;
}

}  // namespace velmora::app
