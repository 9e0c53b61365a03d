#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "base/boot_clock.hpp"

namespace velmora::app {

// When to load a page again after its process ended, so that a page that
// keeps dying neither stays dead on screen nor spins the machine reloading.
//
// The first end is answered at once. Each further end less than five minutes
// after the one before doubles the wait: 1 s, 2 s, 4 s ... up to 60 s. The
// third end within five minutes gives up: the caller shows the page that says
// the platform stopped and waits for the user, and the count starts afresh.
class RestartSchedule {
  public:
    // Counts suspended time: a crash before a suspend and one after it are
    // hours apart, not back to back.
    using Clock = BootClock;

    static constexpr std::chrono::minutes kWindow{5};
    static constexpr int kEndsToGiveUp = 3;
    static constexpr std::chrono::seconds kLongestWait{60};

    // The wait before the next load, or nothing: give up.
    std::optional<std::chrono::seconds> onEnded(Clock::time_point now);

  private:
    std::deque<Clock::time_point> recent_;  // ends within the last window
    std::optional<Clock::time_point> last_;
    int streak_ = 0;  // ends, each within the window of the one before
};

}  // namespace velmora::app
