#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmora {

// Runs `argv[0]` (an absolute path or a name looked up in PATH) with exactly
// these arguments: no shell ever sees them. Standard streams go to /dev/null,
// standard input to `input` when one is given. Waits for the child and
// returns its exit status; a child killed by a signal or a program that
// cannot be started is an error.
Result<int> runAndWait(const std::vector<std::string>& argv, int input = -1);

// Starts a program that outlives this process (its own session, streams to
// /dev/null, not waited for).
Status spawnDetached(const std::vector<std::string>& argv);

}  // namespace velmora
