#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "shell/privileged_runner.hpp"

namespace velmora::update {

// Wraps a text in single quotes for /bin/sh; a single quote inside becomes '\''.
std::string shellQuote(std::string_view text);

// The privileged step: try the atomic swap through `swapProgram` (its argv
// is the command text given, then staging and bundle; it prints "swapped" or
// "failed"), fall back to moving the bundle aside and the staging folder in,
// restoring the bundle when that fails. Every argument is quoted.
std::string privilegedMoveCommand(std::string_view swapProgram, std::string_view staging,
                                  std::string_view bundle, std::string_view backup);

// The same step where the swap is a JavaScript for Automation script run by
// osascript, wrapped as an AppleScript run with administrator privileges.
std::string appleScriptSwapScript();
std::string appleScriptPrivilegedSource(std::string_view staging, std::string_view bundle,
                                        std::string_view backup);

// Runs the command through pkexec with /bin/sh, which asks for the password
// through the desktop's authentication agent.
class PkexecRunner final : public shell::PrivilegedRunner {
  public:
    Status run(const std::string& shellCommand) override;
};

}  // namespace velmora::update
