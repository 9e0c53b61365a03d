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

    shell::WindowSpec spec;
    spec.label = kMainWindowLabel;
    spec.title = "Velmora FT";
    spec.url = origin->text;
    spec.innerSize = {1440, 900};
    spec.minInnerSize = {1024, 640};
    spec.centered = true;
    spec.iconWidth = config.defaultWindowIcon.width;
    spec.iconHeight = config.defaultWindowIcon.height;
    spec.iconRgba = config.defaultWindowIcon.rgba;
    spec.dataFolderName = config.package.identifier;
    auto window = app.createWindow(spec);
    if (!window)
        return std::unexpected(window.error());
    return {};
}

}  // namespace velmora::app
