/*
 * Builds the window description from the configuration and asks the shell to create the window.
 * The platform origin is parsed first, because without it there is no page to open, and that
 * failure ends the program, while a failed creation goes back to the caller as an error.
 */
#include "app/main_window.hpp"

#include "app/startup_messages.hpp"
#include "base/fatal.hpp"
#include "base/url.hpp"

namespace velmora::app {

Status createMainWindow(shell::ShellHandle& app) {
    const auto& config = app.config();
    auto origin = parseUrl(config.platform.platformOrigin);
    if (!origin)
        fatal(badOriginMessage(origin.error().message));

    shell::WindowSpec desc;
    desc.label = kMainWindowLabel;
    desc.title = "Velmora FT";
    // The parser's normal form is loaded, not the configured text.
    desc.url = origin->text;
    desc.innerSize = {1440, 900};
    desc.minInnerSize = {1024, 640};
    desc.centered = true;
    desc.iconWidth = config.defaultWindowIcon.width;
    desc.iconHeight = config.defaultWindowIcon.height;
    desc.iconRgba = config.defaultWindowIcon.rgba;
    desc.dataFolderName = config.package.identifier;
    desc.pageMemoryLimitMb = config.platform.pageMemoryLimitMb;
    auto window = app.createWindow(desc);
    if (!window)
        return std::unexpected(window.error());
    return {};
}

}  // namespace velmora::app
