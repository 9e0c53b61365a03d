/*
 * Copies page script texts, linked in as constants, into strings the caller owns, so no script is
 * read from a file at run time.
 */
#include "bridge/bridge_scripts.hpp"

namespace velmora::bridge {
namespace js {
extern const std::string_view bridge_core_js;
extern const std::string_view dialog_js;
extern const std::string_view opener_js;
}  // namespace js

std::vector<std::string> renderBridgeScripts(std::string_view invokeKey) {
    (void)invokeKey;
    return {std::string(js::bridge_core_js)};
}

std::string dialogPageScript() {
    return std::string(js::dialog_js);
}
std::string openerPageScript() {
    return std::string(js::opener_js);
}

}  // namespace velmora::bridge
