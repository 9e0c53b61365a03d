#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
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
    // same names); a bare NAME removes that entry.
    std::vector<std::string> environment;
    std::size_t maxBytes = 0;  // a longer answer kills the child
    std::string what;          // "the update check", for the errors
    // When set, a child that has not ended by then is killed and the call
    // fails with a time-out.
    std::optional<std::chrono::milliseconds> timeLimit;
    // When not 0, the child's standard error is kept (its first this many
    // bytes) and a failure quotes it, on one line, instead of the child
    // writing to ours.
    std::size_t keepErrorBytes = 0;
};

// Runs a program that does one job and writes its answer on descriptor 3,
// then waits for it. Standard input is /dev/null; output and errors are this
// process's unless the request keeps the errors. Without a time limit the
// caller's thread waits as long as the child works. The answer counts only
// from a child that exited with status 0; one killed by a signal, one that
// failed, one that said too much or ran out of time is an error naming `what`.
Result<std::string> runForAnswer(const AnswerRequest& request);

// In a program that may be started as such a child: whether `variable` holds
// the pid of a parent that started it (a number above 1).
bool startedAsAnswerChild(const char* variable);

// The child's first step: ties this process's life to the parent that waits
// for it, checks that this parent is the one `variable` names and that
// descriptor 3 is its pipe, and closes whatever else the parent left open.
// False, after one line on standard error naming `what` ("update check"),
// when no shell is waiting: a stray variable in a user's environment must
// not look like a program that will not start.
bool takeAnswerDuty(const char* variable, const char* what);

// Writes the whole answer to descriptor 3 and closes it.
bool sendAnswer(const std::string& answer);

}  // namespace velmora
