/*
 * Turns a command's result into what the page receives, either a response with headers or a script
 * that calls back by number. In both, an error is reduced to its message.
 */
#include "bridge/answer.hpp"

#include "bridge/json_text.hpp"

namespace velmora::bridge {

shell::SchemeResponse schemeAnswer(const Result<nlohmann::json>& result) {
    shell::SchemeResponse response;
    response.status = 200;
    std::string type = "application/json";
    if (!result) {
        response.body = jsonText(nlohmann::json(result.error().message));
    } else if (result->is_binary()) {
        // Binary values go out as raw bytes, since JSON text has no form for them.
        type = "application/octet-stream";
        const auto& bytes = result->get_binary();
        response.body.assign(bytes.begin(), bytes.end());
    } else {
        response.body = jsonText(*result);
    }
    // A page of another origin can read "Shell-Response" only because it is listed as exposed.
    response.headers = {
        {"Content-Type", type},
        {"Shell-Response", result ? "ok" : "error"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Expose-Headers", "Shell-Response"},
    };
    return response;
}

std::string runCallbackScript(std::uint32_t id, const nlohmann::json& value) {
    return "window.__SHELL_INTERNALS__.runCallback(" + std::to_string(id) + ", " + jsonText(value) +
           ")";
}

std::string messageAnswer(std::uint32_t callback, std::uint32_t error,
                          const Result<nlohmann::json>& result) {
    // Just one of the two callbacks is run, chosen by the outcome.
    if (!result)
        return runCallbackScript(error, nlohmann::json(result.error().message));
    return runCallbackScript(callback, *result);
}

}  // namespace velmora::bridge
