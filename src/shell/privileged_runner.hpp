#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmora::shell {

// Runs a program with administrator rights, after the system has asked the
// user: exactly `argv`, no shell, with the descriptor `input` as its
// standard input. Any failure (refused, cancelled, non-zero exit) is an
// error whose text callers do not show.
class PrivilegedRunner {
  public:
    virtual ~PrivilegedRunner() = default;
    virtual Status run(const std::vector<std::string>& argv, int input) = 0;
};

}  // namespace velmora::shell
