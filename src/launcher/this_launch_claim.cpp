/*
 * Builds the claim's socket path and message from the build identifier and this process's own
 * state, so main() passes nothing in.
 */
#include "launcher/this_launch_claim.hpp"

#include "base/runtime_dir.hpp"
#include "services/handoff_message.hpp"
#include "services/instance_lock.hpp"
#include "services/instance_socket.hpp"
#include "velmora/build_settings.hpp"

namespace velmora::launcher {

services::InstanceClaim claimThisLaunch() {
    return services::claimInstance(
        services::instanceSocketPath(build::identifier, userRuntimeDir()),
        services::encodeThisLaunch(), services::kInstanceLockPatience);
}

}  // namespace velmora::launcher
