#pragma once

#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::app {

// Whether a page of `origin` gets `permission`: the platform origin may show
// notifications, and nobody has anything else (camera, microphone, location,
// reading the clipboard). The API host, local pages, frames of other origins
// and requests whose origin is not known are refused.
bool grantsPermission(const PlatformSettings& platform, shell::Permission permission,
                      std::string_view origin);

// Whether the page a main-frame navigation to `url` opens may play sound
// without a click: the platform's own pages, so that a price alert sounds
// after a reload the shell made too.
bool allowsAutoplay(const PlatformSettings& platform, std::string_view url);

// The platform's price alerts reach the trader: its notifications go to the
// desktop, the window asks for attention while it has no focus, and a click
// on one brings the window forward before the page's onclick runs.
void installPageAlerts(shell::ShellHandle& app, const std::string& label,
                       shell::WebViewHooks& hooks);

}  // namespace velmora::app
