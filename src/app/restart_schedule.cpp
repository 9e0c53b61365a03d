#include "app/restart_schedule.hpp"

#include <algorithm>

namespace velmora::app {

std::optional<std::chrono::seconds> RestartSchedule::onEnded(Clock::time_point now) {
    streak_ = last_ && now - *last_ < kWindow ? streak_ + 1 : 0;
    last_ = now;
    while (!recent_.empty() && now - recent_.front() >= kWindow)
        recent_.pop_front();
    recent_.push_back(now);
    if (static_cast<int>(recent_.size()) >= kEndsToGiveUp) {
        // The user decides from here; their reload starts a new count.
        recent_.clear();
        last_.reset();
        streak_ = 0;
        return std::nullopt;
    }
    if (streak_ == 0)
        return std::chrono::seconds(0);
    // 2^(streak-1) s, capped before the shift could overflow.
    auto wait = std::chrono::seconds(1LL << std::min(streak_ - 1, 6));
    return std::min(wait, std::chrono::duration_cast<std::chrono::seconds>(kLongestWait));
}

}  // namespace velmora::app
