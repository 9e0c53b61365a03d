#pragma once

#include <chrono>

namespace velmora::app {

// The wait before loading a page again after its `failures`-th network
// failure in a row: 2 s, 4 s, 8 s … up to 60 s. Fewer than one counts as one.
std::chrono::seconds loadRetryDelay(int failures);

inline constexpr std::chrono::seconds kLongestLoadRetry{60};

}  // namespace velmora::app
