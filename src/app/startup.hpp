#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "services/instance_claim.hpp"
#include "shell/application.hpp"
#include "update/relaunch.hpp"

namespace velmora::app {

// The six services, in their fixed order, with their registration options;
// the single-instance service goes on from `claim`.
shell::ServiceRegistry registerServices(std::shared_ptr<services::InstanceClaim> claim);

// The update task starts once the main window's page has loaded (its load
// event has run, or the load failed), or this long after the window opened if
// it has not by then, whichever comes first. The check's process, started
// beside a page that is still loading, takes from it the cores its load event
// waits for; nothing about the check is that urgent.
inline constexpr std::chrono::seconds kUpdatesAtTheLatest{10};

// Everything the program plugs into the shell, given the run's invoke key and
// how it was started. Its set-up step creates the main window; the update
// task follows as above. `startUpdates` places the update task on the worker
// pool.
shell::ApplicationOptions applicationOptions(const std::string& invokeKey,
                                             std::function<void(shell::ShellHandle&)> startUpdates);

}  // namespace velmora::app
