#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "shell/privileged_runner.hpp"

namespace velmora::update {

// Wraps a text in single quotes for /bin/sh; a single quote inside becomes '\''.
std::string shellQuote(std::string_view text);

// The privileged step: the installed version's own helper, which reads the
// package from its standard input, verifies it against `signature` (Base64
// of the minisign file) and `version` with the key compiled into it, and
// installs it over the folder it sits in.
// `command` is "install" (swap the install folder) or kDebInstallCommand
// (hand a Debian package to dpkg).
inline constexpr const char* kDebInstallCommand = "install-deb";
std::vector<std::string> privilegedInstallCommand(std::string_view swapProgram,
                                                  std::string_view version,
                                                  std::string_view signature,
                                                  std::string_view command = "install");

// The package bytes in a file of memory, sealed so nothing changes them
// once written, positioned at the start: the descriptor handed to the helper.
Result<UniqueFd> sealedPackageFile(std::span<const std::uint8_t> package);

// The macOS step, where the swap is the swap is a JavaScript for Automation script run by
// osascript, wrapped as an AppleScript run with administrator privileges.
std::string appleScriptSwapScript();
std::string appleScriptPrivilegedSource(std::string_view staging, std::string_view bundle,
                                        std::string_view backup);

// Runs the program through pkexec, which asks for the password through the
// desktop's authentication agent and keeps standard input.
class PkexecRunner final : public shell::PrivilegedRunner {
  public:
    Status run(const std::vector<std::string>& argv, int input) override;
};

}  // namespace velmora::update
