#pragma once

#include <string_view>

#include "config/asset_table.hpp"
#include "shell/web_view.hpp"

namespace velmora::bridge {

// The answer to a request of the local origin: the embedded page as it was
// built, with its media type and the local origin as the only CORS origin.
// No content policy and no other header: the configuration has neither.
shell::SchemeResponse serveLocalPage(const AssetTable& assets, std::string_view url);

}  // namespace velmora::bridge
