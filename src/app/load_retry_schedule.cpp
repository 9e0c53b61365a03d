#include "app/load_retry_schedule.hpp"

#include <algorithm>

namespace velmora::app {

std::chrono::seconds loadRetryDelay(int failures) {
    // 2^failures s, the shift capped before it could overflow.
    int shift = std::clamp(failures, 1, 6);
    return std::min(std::chrono::seconds(1LL << shift), kLongestLoadRetry);
}

}  // namespace velmora::app
