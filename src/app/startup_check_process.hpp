#pragma once

#include <cstddef>
#include <span>

#include "config/app_config.hpp"

namespace velmora::app {

// Whether this process was started as a new version's start-up check
// (update/staged_start_check.hpp).
bool startedAsStartupCheck();

// The start-up check's whole work: loads both modules from their images,
// then answers this program's version; gives the exit status. The
// configuration was built before this call, as a shell builds it.
int runStartupCheck(const AppConfig& config, std::span<const std::byte> backendImage,
                    std::span<const std::byte> engineImage);

}  // namespace velmora::app
