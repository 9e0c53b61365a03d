#pragma once

#include "bridge/access_check.hpp"
#include "bridge/bridge_call.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::bridge {

// Runs an admitted call: the channel fetch, a service command, or the
// application's own (empty) command table. `reply` runs exactly once, maybe
// later and on another thread when the command is asynchronous.
void dispatchCommand(const shell::ShellHandle& app, BridgeCall call, const Caller& caller,
                     Admission admission, shell::CommandReply reply);

}  // namespace velmora::bridge
