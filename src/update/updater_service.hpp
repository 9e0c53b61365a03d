#pragma once

#include "base/error.hpp"
#include "config/app_config.hpp"
#include "shell/shell_handle.hpp"
#include "shell/shell_service.hpp"
#include "update/update_settings.hpp"

namespace velmora::update {

// Registered with its defaults; its settings come from the "updater" entry.
shell::ShellService makeUpdaterService();

// The conversion done at registration: a malformed entry fails with
// "plugins.updater: " and the reader's message; an endpoint that is not https
// (unless allowed) fails with the transport rule's own text.
Result<UpdateSettings> loadUpdateSettings(const ServiceSettings& services);

// The settings converted at registration, for the update task. Empty (no
// endpoints) before the service was initialised.
const UpdateSettings& registeredUpdateSettings(const shell::ShellHandle& app);

}  // namespace velmora::update
