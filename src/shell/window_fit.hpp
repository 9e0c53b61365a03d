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

// Where a window whose outer size is `outer` stands centred in `workArea`.
Position centredIn(const Rect& workArea, Size outer);

}  // namespace velmora::shell
