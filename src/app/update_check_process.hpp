#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "base/error.hpp"
#include "config/app_config.hpp"
#include "update/update_check.hpp"
#include "update/update_context.hpp"

namespace velmora::app {

// The release JSON is fetched by a process of its own: this very program
// (/proc/self/exe, the same file even after an update moved it) started
// again as the check, which loads the update engine, fetches, writes its
// answer (check_answer.hpp) to descriptor 3 and exits. The window process
// thus never maps the engine's libraries on a start without an update, and
// a fault in reading the server's bytes ends that process, not the window.
//
// The entry that makes a start the check process; its value is the pid of
// the shell that started it.
inline constexpr const char* kCheckParentVariable = "VELMORA_UPDATE_CHECK_PARENT";

// This program as the update check describes it, installed at `executable`.
update::RunningApp runningApp(const AppConfig& config, const std::filesystem::path& executable);

// In the shell: starts the check process for the installed `executable` (the
// launch record's) and waits for its answer on the caller's thread.
Result<update::FetchedManifest> fetchInCheckProcess(const std::filesystem::path& executable);

// Whether this process was started as a check process.
bool startedAsCheckProcess();

// The check process's whole work, from its arguments (the shell's
// executable) and this program's configuration; gives the exit status.
int runCheckProcess(int argc, char** argv, const AppConfig& config,
                    std::span<const std::byte> engineImage);

}  // namespace velmora::app
