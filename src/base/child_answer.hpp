#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmora {

// The descriptor a child started by runForAnswer() writes its answer to.
inline constexpr int kAnswerFd = 3;

struct AnswerRequest {
    std::string program;            // a path: no PATH search
    std::vector<std::string> argv;  // argv[0] included
    // NAME=value entries added to this process's environment (replacing the
    // same names).
    std::vector<std::string> environment;
    std::size_t maxBytes = 0;  // a longer answer kills the child
    std::string what;          // "the update check", for the errors
};

// Runs a program that does one job and writes its answer on descriptor 3,
// then waits for it. Standard input is /dev/null; output and errors are this
// process's. No time limit: the caller's thread waits as long as the child
// works. The answer counts only from a child that exited with status 0; one
// killed by a signal, one that failed or one that said too much is an error
// naming `what`.
Result<std::string> runForAnswer(const AnswerRequest& request);

}  // namespace velmora
