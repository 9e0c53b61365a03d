#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora::bridge {

// The channel-fetch command: the one name that passes the access check
// without a grant.
inline constexpr std::string_view kChannelService = "__SHELL_CHANNEL__";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__SHELL_CHANNEL__|fetch";

// One call as either transport received it, before any check.
struct BridgeCall {
    std::string cmd;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    nlohmann::json payload;  // the JSON arguments, or binary for a raw body
    // Request headers (scheme transport) or options.headers (message
    // transport), names in lower case.
    std::map<std::string, std::string> headers;
    std::string key;
    std::string callerUrl;  // the "Origin" header, or the web view's URL
};

}  // namespace velmora::bridge
