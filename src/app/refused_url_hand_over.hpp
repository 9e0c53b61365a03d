#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::app {

// Takes the URLs the navigation policy refuses to the opener. A page can
// navigate in a loop, from any frame, as fast as its timers run; a person
// clicks a few links. So the hand-over never holds the caller up, runs the
// opener on one thread of its own, one URL after another, opens a URL
// repeated within a second once, lets at most a few URLs a second through and
// drops the rest, saying so once per burst.
//
// Only web, mail and telephone links reach the opener. A page's URL of any
// other scheme would reach whatever program registered a handler for it
// (file shares, remote shells, meeting clients, game launchers) with the
// page's own arguments; those are refused and handed to nobody, with one
// line per burst.
class RefusedUrlHandOver {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Open = std::function<void(const std::string& url)>;
    using Warn = std::function<void(std::string_view line)>;

    static constexpr std::size_t kPerSecond = 5;
    static constexpr std::chrono::seconds kWindow{1};

    RefusedUrlHandOver(Open open, Warn warn, Clock clock = &std::chrono::steady_clock::now);
    // A URL being opened finishes on its own thread; those still waiting are
    // dropped.
    ~RefusedUrlHandOver();
    RefusedUrlHandOver(const RefusedUrlHandOver&) = delete;
    RefusedUrlHandOver& operator=(const RefusedUrlHandOver&) = delete;

    // Queues the URL for the opener, or drops it; never waits for the opener.
    // True when it was queued.
    bool submit(const std::string& url);

    // http, https, mailto and tel, in any case: the schemes the opener gets.
    static bool opensScheme(std::string_view url);

    // The warning written once at the start of a burst of dropped URLs.
    static std::string burstWarning();

    // The one line for a burst of URLs whose scheme the opener never gets,
    // naming the first one's scheme when it is one.
    static std::string schemeWarning(std::string_view url);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::app
