#pragma once

#include <array>

namespace velmora::app {

enum class ZoomChange { In, Out, Reset };

// The page's zoom levels, from 30 % to 300 %, in the steps browsers use.
inline constexpr std::array<double, 14> kZoomSteps = {0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1,
                                                      1.2, 1.33, 1.5,  1.7, 2.0, 2.4, 3.0};
inline constexpr double kMinZoom = kZoomSteps.front();
inline constexpr double kMaxZoom = kZoomSteps.back();

// The level after a key: the next step up or down from `current` (which may
// lie between steps, or outside them), held within 30 % and 300 %; Reset
// gives 100 %.
double zoomAfter(double current, ZoomChange change);

}  // namespace velmora::app
