#pragma once

#include "bridge/bridge_call.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::bridge {

// Gives a web view the "ipc" scheme, the "ipc" message handler and the local
// "app" scheme. Every call is read, checked and dispatched on the worker
// pool; the main thread only hands requests over and delivers answers.
void installBridge(shell::ShellHandle& app, shell::WebViewHooks& hooks);

// Key check, access check and dispatch of one call made in the web view
// `label`. A call with the wrong key is dropped: `answer` never runs.
void processCall(const shell::ShellHandle& app, BridgeCall call, const std::string& label,
                 shell::CommandReply answer);

}  // namespace velmora::bridge
