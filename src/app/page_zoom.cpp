#include "app/page_zoom.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::app {
namespace {

// A level read back from the engine may differ from its step in the last
// digits; it still counts as that step.
constexpr double kSame = 1e-6;

}  // namespace

double zoomAfter(double current, ZoomChange change) {
    if (change == ZoomChange::Reset || !std::isfinite(current))
        return 1.0;
    if (change == ZoomChange::In) {
        for (double step : kZoomSteps) {
            if (step > current + kSame)
                return step;
        }
        return kMaxZoom;
    }
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
        if (*it < current - kSame)
            return *it;
    }
    return kMinZoom;
}

}  // namespace velmora::app
