/*
 * Pure arithmetic on sizes and rectangles, with no window system calls: it fits a window to a work
 * area, converts device pixels to logical ones and centres the result.
 */
#include "shell/window_fit.hpp"

#include <algorithm>

namespace velmora::shell {
namespace {

// Never returns 0: an area of 40 with a frame of 48 gives 1, where unsigned subtraction would
// wrap.
std::uint32_t room(std::uint32_t area, std::uint32_t frame) {
    return area > frame ? area - frame : 1;
}

}  // namespace

FittedSize fitToWorkArea(Size wanted, Size minimum, Size workArea, Size frame) {
    if (workArea.width == 0 || workArea.height == 0)
        return {wanted, minimum};
    Size fits{room(workArea.width, frame.width), room(workArea.height, frame.height)};
    // Lowering the minimum first keeps clamp's bounds in order. Width 1024 with frame 16 fits
    // 1008, so a minimum of 1200 becomes 1008.
    Size min{std::min(minimum.width, fits.width), std::min(minimum.height, fits.height)};
    Size size{std::clamp(std::min(wanted.width, fits.width), min.width, fits.width),
              std::clamp(std::min(wanted.height, fits.height), min.height, fits.height)};
    return {size, min};
}

Rect logicalArea(const Rect& reported, Size monitorReported, OutputMode output) {
    const Size turned{output.mode.height, output.mode.width};
    bool inDevicePixels = output.scale > 1 && monitorReported.width > 0 &&
                          (monitorReported == output.mode || monitorReported == turned);
    if (!inDevicePixels)
        return reported;
    auto s = output.scale;
    auto unsignedScale = static_cast<std::uint32_t>(s);
    // Positions divide by the signed scale: -3840 at scale 2 becomes -1920, while an unsigned
    // divisor would wrap it.
    return {{reported.position.x / s, reported.position.y / s},
            {reported.size.width / unsignedScale, reported.size.height / unsignedScale}};
}

Position centredIn(const Rect& workArea, Size outer) {
    auto offset = [](std::uint32_t area, std::uint32_t length) {
        return area > length ? static_cast<std::int32_t>((area - length) / 2) : 0;
    };
    return {workArea.position.x + offset(workArea.size.width, outer.width),
            workArea.position.y + offset(workArea.size.height, outer.height)};
}

}  // namespace velmora::shell
