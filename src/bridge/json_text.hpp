#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmora::bridge {

// JSON text for the page. Strings that are not valid UTF-8 (a command name
// as a page sent it, say) are repaired rather than thrown on.
inline std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmora::bridge
