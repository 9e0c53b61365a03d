#include "services/instance_claim.hpp"

#include <cstdio>

#include "services/instance_probe.hpp"
#include "services/instance_socket.hpp"

namespace velmora::services {

InstanceClaim claimInstance(const std::string& path, std::string_view message,
                            std::chrono::milliseconds lockPatience) {
    InstanceClaim claim;
    claim.path = path;
    // One launch at a time from the probe to the bind: two launches a moment
    // apart must not both find no instance and both become one.
    auto lock = InstanceLock::acquire(instanceLockPath(path), lockPatience);
    if (!lock) {
        std::fprintf(stderr, "single-instance: %s\n", lock.error().message.c_str());
        return claim;
    }
    // Another user's file at the path ("/tmp" is everyone's) is neither talked
    // to nor replaced: said once, and this instance runs alone.
    if (auto owner = checkInstanceSocketOwner(path); !owner) {
        std::fprintf(stderr, "single-instance: %s\n", owner.error().message.c_str());
        return claim;
    }
    auto probe = notifyRunningInstance(path, message);
    if (probe) {
        claim.outcome = InstanceClaim::Outcome::HandedOver;
        return claim;
    }
    // Any other failure leaves this instance running on its own, silently:
    // later launches then start instances of their own.
    if (!becomesRunningInstance(probe.error()))
        return claim;
    claim.outcome = InstanceClaim::Outcome::Claimed;
    claim.lock = std::move(*lock);
    return claim;
}

}  // namespace velmora::services
