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

// A monitor's area in physical pixels of the global screen space.
struct Monitor {
    Position position;
    Size size;
    double scaleFactor = 1.0;
};

}  // namespace velmora::shell
