#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "shell/geometry.hpp"
#include "shell/web_view.hpp"

namespace velmora::shell {

struct WindowSpec {
    std::string label;
    std::string title;
    std::string url;
    Size innerSize;     // logical pixels
    Size minInnerSize;  // logical pixels
    bool centered = true;
    std::uint32_t iconWidth = 0, iconHeight = 0;
    std::span<const std::uint8_t> iconRgba;
    std::string dataFolderName;  // website data kept under this name
    // Past this the page's process is ended (and the shell told, as after a
    // crash); 0: the engine's own limit. One web context serves every window:
    // the first window's value holds.
    unsigned pageMemoryLimitMb = 0;
};

struct WindowEvent {
    enum class Kind { Resized, Moved, CloseRequested, Destroyed, Other };
    Kind kind = Kind::Other;
    Size size;          // Resized: new inner size, physical pixels
    Position position;  // Moved: new outer position, physical pixels
};

// One top-level window and its web view. Sizes and positions are physical
// pixels unless a name says otherwise. Main thread only.
class Window {
  public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual WebView& webView() = 0;

    virtual Result<Size> innerSize() const = 0;
    virtual Result<Position> outerPosition() const = 0;
    virtual Result<bool> isMaximized() const = 0;
    virtual Result<bool> isMinimized() const = 0;
    virtual Result<bool> isFullscreen() const = 0;
    virtual Result<bool> isVisible() const = 0;
    virtual Result<bool> isDecorated() const = 0;
    virtual Result<bool> isResizable() const = 0;
    virtual std::vector<Monitor> availableMonitors() const = 0;
    // False where a client cannot learn or choose its place on the screen
    // (Wayland): outerPosition then means nothing and setOuterPosition is
    // ignored by the compositor.
    virtual bool positionKnown() const { return true; }

    virtual Status setInnerSize(Size size) = 0;
    virtual Status setOuterPosition(Position position) = 0;
    virtual Status setDecorations(bool decorated) = 0;
    virtual Status setFullscreen(bool fullscreen) = 0;
    virtual Status maximize() = 0;
    virtual Status unminimize() = 0;
    virtual Status show() = 0;
    virtual Status setFocus() = 0;
    virtual Status close() = 0;
    // The activation token of the launch that asked for this window: the next
    // show or focus presents the window with it, so that the window system
    // lets it take the focus and the launcher ends its start-up feedback.
    // Backends without such tokens ignore it.
    virtual Status useActivationToken(const std::string& /*token*/) { return {}; }
    // Asks the desktop to draw the trader's eye to the window (a blinking
    // task-bar entry) unless it has the focus; it stops once it has.
    virtual Status requestAttention() { return {}; }

    virtual void addEventListener(std::function<void(const WindowEvent&)> listener) = 0;
};

}  // namespace velmora::shell
