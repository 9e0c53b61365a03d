#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace velmora::services {

// Which properties are recorded and applied.
enum StateFlag : std::uint32_t {
    kStateSize = 1,
    kStatePosition = 2,
    kStateMaximized = 4,
    kStateVisible = 8,
    kStateDecorations = 16,
    kStateFullscreen = 32,
};
inline constexpr std::uint32_t kAllStateFlags = 63;

// One window's placement, in physical pixels of the global screen space.
struct WindowStateRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;  // x before the most recent move
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    friend bool operator==(const WindowStateRecord&, const WindowStateRecord&) = default;
};

// Records by window label.
using WindowStateTable = std::map<std::string, WindowStateRecord>;

}  // namespace velmora::services
