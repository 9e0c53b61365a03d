#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace velmora {

// Runs `argv[0]` (an absolute path or a name looked up in PATH) with exactly
// these arguments: no shell ever sees them. Standard streams go to /dev/null,
// standard input to `input` when one is given. Its signals start at their
// defaults and unblocked, whatever this process ignores (a program that
// writes to a closed pipe ends as it expects). Waits for the child and
// returns its exit status; a child killed by a signal or a program that
// cannot be started is an error.
Result<int> runAndWait(const std::vector<std::string>& argv, int input = -1);

// A child started by startChild(), waited for within a time limit. One
// dropped while it runs is not waited for: its owner reaps what it keeps.
class ChildProcess {
  public:
    ChildProcess(pid_t pid, UniqueFd exited, std::string name)
        : pid_(pid), exited_(std::move(exited)), name_(std::move(name)) {}

    // The exit status as runAndWait() gives it, or nothing when the child
    // still runs after `limit`.
    std::optional<Result<int>> waitFor(std::chrono::milliseconds limit);

  private:
    pid_t pid_;
    UniqueFd exited_;  // readable once the child has ended
    std::string name_;
};

// runAndWait()'s child, started without waiting for it.
Result<ChildProcess> startChild(const std::vector<std::string>& argv);

// Starts a program that outlives this process (its own session, streams to
// /dev/null, not waited for).
Status spawnDetached(const std::vector<std::string>& argv);

}  // namespace velmora
