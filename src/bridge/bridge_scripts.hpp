#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

// The bridge's scripts, in injection order, with the invoke key written in.
std::vector<std::string> renderBridgeScripts(std::string_view invokeKey);

// The page scripts that the dialog and opener services register.
std::string dialogPageScript();
std::string openerPageScript();

}  // namespace velmora::bridge
