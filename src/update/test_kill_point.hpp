#pragma once

#include <string_view>

#ifdef VELMORA_TEST_KILL_POINTS
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "base/start_environment.hpp"
#endif

namespace velmora::update {

// End-to-end builds can kill the installer dead at a named step
// (VELMORA_TEST_KILL_AT=<step>), so a test sees what a crash or a power cut
// there leaves behind. Other builds carry nothing of it.
inline void testKillPoint([[maybe_unused]] std::string_view step) {
#ifdef VELMORA_TEST_KILL_POINTS
    const char* at = startEnv("VELMORA_TEST_KILL_AT");
    if (at && step == at)
        ::kill(::getpid(), SIGKILL);
#endif
}

}  // namespace velmora::update
