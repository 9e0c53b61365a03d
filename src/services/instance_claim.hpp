#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "services/instance_lock.hpp"

namespace velmora::services {

// What the first step of a launch found at the instance socket.
struct InstanceClaim {
    enum class Outcome {
        HandedOver,  // the running instance has the launch; this process ends
        Claimed,     // no instance runs: this launch becomes it, lock held
        RunsAlone,   // no hand-off either way (said on stderr when worth it)
    };
    Outcome outcome = Outcome::RunsAlone;
    std::string path;
    // Held while Claimed, until the socket is bound: a launch that comes
    // meanwhile waits for it instead of also finding no instance.
    std::optional<InstanceLock> lock;
};

// Takes the lock, checks the file at `path` and offers it `message`. Needs
// nothing but the path, so a launch can take this step before it builds
// anything and a handed-over launch costs little more than its connect.
InstanceClaim claimInstance(const std::string& path, std::string_view message,
                            std::chrono::milliseconds lockPatience);

}  // namespace velmora::services
