#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/instance_claim.hpp"
#include "services/instance_listener.hpp"
#include "shell/shell_service.hpp"

namespace velmora::services {

// The launch's arguments and folder, and the activation token its launcher
// gave it (empty without one).
using SecondInstanceCallback =
    std::function<void(shell::ShellHandle app, std::vector<std::string> args,
                       std::string workingFolder, std::string activationToken)>;

// What the service does around the probe; the defaults are the program's.
// Tests point it at a socket of their own and keep their process alive.
struct SingleInstanceOptions {
    std::string socketPath;  // empty: the path made from the identifier
    ListenerLimits limits;
    std::chrono::milliseconds lockPatience = kInstanceLockPatience;
    std::function<std::string()> launchMessage;  // default: this process's message
    std::function<void()> endHandedOverLaunch;   // default: exit with status 0
    // The launch's first step, taken before the application was built (see
    // claimInstance); null: the service takes it when it starts.
    std::shared_ptr<InstanceClaim> claim;
};

shell::ShellService makeSingleInstanceService(SecondInstanceCallback onSecondInstance,
                                              SingleInstanceOptions options = {});

}  // namespace velmora::services
