#pragma once

#include <string_view>

#include "base/error.hpp"
#include "bridge/bridge_call.hpp"

namespace velmora::bridge {

// Reads one message posted to the "ipc" script message handler. The caller
// fills in the caller's URL, which the message does not carry.
Result<BridgeCall> readIpcMessage(std::string_view text);

// What the page sees of a message it got wrong: one console error.
std::string consoleErrorScript(std::string_view message);

}  // namespace velmora::bridge
