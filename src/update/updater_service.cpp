/*
 * Provides the updater as a shell service whose settings live in the application's shared state.
 * Initialisation parses the configuration entry, applies the transport rule and only then moves
 * the settings into UpdaterState, so a failure leaves the state as it was and goes back to the
 * shell.
 */
#include "update/updater_service.hpp"

namespace velmora::update {
namespace {

constexpr const char* kServiceName = "updater";

// Written once while the application is built, before any worker reads it.
struct UpdaterState {
    UpdateSettings settings;
};

}  // namespace

Result<UpdateSettings> loadUpdateSettings(const ServiceSettings& services) {
    auto settings =
        readServiceSettings<UpdateSettings>(services, kServiceName, parseUpdateSettings);
    if (!settings)
        return settings;
    // This has to follow the parsing, since the flag that allows plain transport is part of the
    // same entry.
    if (auto secure = checkEndpointTransport(*settings); !secure) {
        return std::unexpected(secure.error());
    }
    return settings;
}

// Returns a reference into the shared state without a lock, so initialisation must be over before
// another thread calls this.
const UpdateSettings& registeredUpdateSettings(const shell::ShellHandle& app) {
    return app.state<UpdaterState>()->settings;
}

shell::ShellService makeUpdaterService() {
    shell::ShellService service;
    service.name = kServiceName;
    service.initialize = [](shell::ShellHandle& app, const nlohmann::json&) -> Status {
        auto settings = loadUpdateSettings(app.config().services);
        if (!settings)
            return std::unexpected(settings.error());
        app.state<UpdaterState>()->settings = std::move(*settings);
        return {};
    };
    return service;
}

}  // namespace velmora::update
