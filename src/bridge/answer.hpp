#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.hpp"
#include "shell/web_view.hpp"

namespace velmora::bridge {

// The scheme transport's answer: status 200 whatever the outcome, and the
// outcome in "Shell-Response". An error travels as a JSON string.
shell::SchemeResponse schemeAnswer(const Result<nlohmann::json>& result);

// The message transport's answer: a script that runs the page's callback.
std::string runCallbackScript(std::uint32_t id, const nlohmann::json& value);
std::string messageAnswer(std::uint32_t callback, std::uint32_t error,
                          const Result<nlohmann::json>& result);

}  // namespace velmora::bridge
