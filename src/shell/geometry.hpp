#pragma once

#include <cstdint>

namespace velmora::shell {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct Rect {
    Position position;
    Size size;
    bool empty() const { return size.width == 0 || size.height == 0; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A monitor's area in physical pixels of the global screen space.
struct Monitor {
    Position position;
    Size size;
    double scaleFactor = 1.0;
    // What windows may cover: the area less panels and docks. Empty when the
    // window system does not say; then the whole monitor counts.
    Rect workArea;
    Rect usableArea() const { return workArea.empty() ? Rect{position, size} : workArea; }
};

}  // namespace velmora::shell
