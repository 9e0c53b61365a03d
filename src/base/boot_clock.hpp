#pragma once

#include <time.h>

#include <chrono>

namespace velmora {

// A steady clock that keeps counting while the machine is suspended
// (CLOCK_BOOTTIME): two events on either side of a night's sleep are the
// night apart, as the user lived them, not the few seconds the processor ran.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec ts{};
#ifdef CLOCK_BOOTTIME
        // Only a kernel older than 2.6.39 lacks it: then the clock it has.
        if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
#endif
            ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

}  // namespace velmora
