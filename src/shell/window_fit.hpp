#pragma once

#include "shell/geometry.hpp"

namespace velmora::shell {

// Room a window's frame takes beyond its content, in logical pixels: the
// title bar and borders of a window manager, or the title bar GTK draws
// itself under Wayland. Shadows may lie off screen and are not counted.
inline constexpr Size kFrameAllowance{16, 48};

struct FittedSize {
    Size size;     // the content size to open at
    Size minimum;  // the smallest content size the user may make
};

// The largest content size up to `wanted` whose frame fits `workArea`, and the
// minimum lowered to what fits. An empty work area (unknown) fits anything.
// All sizes in the same unit; `frame` is the room the frame takes.
FittedSize fitToWorkArea(Size wanted, Size minimum, Size workArea, Size frame);

// An output as the compositor announces it: its current mode in device
// pixels and its integer scale.
struct OutputMode {
    Size mode;
    std::int32_t scale = 1;
};

// A monitor's area in the units windows are sized in. A compositor that lays
// monitors out in device pixels (mutter's default) reports a scaled monitor
// at the size of its mode, and GTK 3 passes that on as logical pixels, so a
// window sized to it is twice as large as the screen at 200 %. The report
// that equals the mode of a scaled output is divided by the scale; any other
// is already logical and kept.
Rect logicalArea(const Rect& reported, Size monitorReported, OutputMode output);

// Where a window whose outer size is `outer` stands centred in `workArea`.
Position centredIn(const Rect& workArea, Size outer);

}  // namespace velmora::shell
