#pragma once

#include <variant>

#include "bridge/bridge_call.hpp"
#include "shell/web_view.hpp"

namespace velmora::bridge {

// A request of the "ipc" scheme is either answered at once (preflight, wrong
// method, malformed request) or becomes a call to check and dispatch.
using SchemeOutcome = std::variant<shell::SchemeResponse, BridgeCall>;

// Pure: no state, no threads. Safe to run on any thread.
SchemeOutcome readSchemeRequest(const shell::SchemeRequest& request);

// The status-500 answer the page's error callback receives as text.
shell::SchemeResponse schemeFailure(int status, std::string message);

}  // namespace velmora::bridge
