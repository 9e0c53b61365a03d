#include "bridge/bridge_scripts.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "bridge/bridge_call.hpp"
#include "bridge/json_text.hpp"

namespace velmora::bridge {
namespace js {
extern const std::string_view globals_js;
extern const std::string_view transport_js;
extern const std::string_view metadata_js;
extern const std::string_view pattern_js;
extern const std::string_view dispatcher_js;
extern const std::string_view core_js;
extern const std::string_view event_js;
extern const std::string_view path_js;
extern const std::string_view print_js;
extern const std::string_view drag_js;
extern const std::string_view dialog_js;
extern const std::string_view opener_js;
}  // namespace js

namespace {

// Values go in as JSON string literals, so no text can end the literal early.
std::string render(std::string_view source,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out(source);
    for (const auto& [token, value] : values) {
        std::string literal = jsonText(nlohmann::json(std::string(value)));
        for (std::size_t at = out.find(token); at != std::string::npos;
             at = out.find(token, at + literal.size())) {
            out.replace(at, token.size(), literal);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> renderBridgeScripts(const BridgeScriptValues& values) {
    std::string bundle = "(function () {\n";
    for (std::string_view part : {js::pattern_js, js::dispatcher_js, js::core_js, js::event_js}) {
        bundle.append(part).append("\n");
    }
    bundle += "})();\n";
    return {
        std::string(js::globals_js),
        render(js::transport_js, {{"@@INVOKE_KEY@@", values.invokeKey},
                                  {"@@OS_NAME@@", values.osName},
                                  {"@@CHANNEL_FETCH_COMMAND@@", kChannelFetchCommand}}),
        render(js::metadata_js, {{"@@WINDOW_LABEL@@", values.windowLabel},
                                 {"@@WEBVIEW_LABEL@@", values.webviewLabel}}),
        std::move(bundle),
        std::string(js::path_js),
        std::string(js::print_js),
        render(js::drag_js, {{"@@OS_NAME@@", values.osName}}),
    };
}

std::string dialogPageScript() {
    return std::string(js::dialog_js);
}
std::string openerPageScript() {
    return std::string(js::opener_js);
}

}  // namespace velmora::bridge
