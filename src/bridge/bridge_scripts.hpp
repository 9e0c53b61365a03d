#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

struct BridgeScriptValues {
    std::string_view invokeKey;
    std::string_view osName;
    std::string_view windowLabel;
    std::string_view webviewLabel;
};

// The bridge's scripts in injection order: the globals, the transport with the
// key written in, the metadata, the initialisation bundle, then the built-in
// page scripts (path separators, print, drag regions).
std::vector<std::string> renderBridgeScripts(const BridgeScriptValues& values);

// The page scripts that the dialog and opener services register.
std::string dialogPageScript();
std::string openerPageScript();

}  // namespace velmora::bridge
