#pragma once

#include "services/instance_claim.hpp"

namespace velmora::launcher {

// The launch's first step: hands it to the running instance, or holds the
// right to become it. The executable takes it before it loads the rest of
// the program, so a second launch ends having loaded no configuration,
// service or window system, nor the libraries they need.
services::InstanceClaim claimThisLaunch();

}  // namespace velmora::launcher
