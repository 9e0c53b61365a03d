#pragma once

#include <string>

#include "base/error.hpp"

namespace velmora::shell {

// Runs a shell command with administrator rights, after the system has asked
// the user. Any failure (refused, cancelled, non-zero exit) is an error whose
// text callers do not show.
class PrivilegedRunner {
  public:
    virtual ~PrivilegedRunner() = default;
    virtual Status run(const std::string& shellCommand) = 0;
};

}  // namespace velmora::shell
