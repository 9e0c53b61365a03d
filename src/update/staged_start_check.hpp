#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace velmora::update {

// A release can be validly signed and still unable to run on the machine it
// reaches: built for another architecture, against a newer system library,
// or broken at start. So before the new version replaces the old one, its
// staged executable is started as a start-up check: this entry in its
// environment (the pid of the shell that waits) makes it load both of its
// modules with every library they need, build its configuration, answer its
// own version on descriptor 3 and exit 0, with no window, no network and no
// file written.
inline constexpr const char* kStartupCheckVariable = "VELMORA_STARTUP_CHECK_PARENT";

// Long enough for a cold disk and a busy machine; a check that takes longer
// is a program that hangs.
inline constexpr std::chrono::milliseconds kStartupCheckLimit{10000};

struct StagedProgram {
    std::filesystem::path folder;  // the unpacked new version
    std::string version;           // the version the endpoint announced
    std::string arch;              // this machine's architecture name
    std::chrono::milliseconds limit = kStartupCheckLimit;
};

// Checks the staged velmora-desktop's ELF header, then runs its start-up
// check. A failure says why in one line: the header's fault, the dynamic
// linker's own words, the exit status, the signal, the time-out, or the
// version the program answered.
[[nodiscard]] Status checkStagedStart(const StagedProgram& staged);

}  // namespace velmora::update
