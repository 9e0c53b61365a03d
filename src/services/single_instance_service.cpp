#include "services/single_instance_service.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/runtime_dir.hpp"
#include "base/task_runtime.hpp"
#include "services/handoff_message.hpp"
#include "services/instance_probe.hpp"
#include "services/instance_socket.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::services {

shell::ShellService makeSingleInstanceService(SecondInstanceCallback onSecondInstance,
                                              SingleInstanceOptions options) {
    if (!options.launchMessage)
        options.launchMessage = encodeThisLaunch;
    if (!options.endHandedOverLaunch)
        options.endHandedOverLaunch = [] { std::exit(0); };

    shell::ShellService service;
    service.name = "single-instance";
    service.initialize = [onSecondInstance = std::move(onSecondInstance),
                          options = std::move(options)](shell::ShellHandle& app,
                                                        const nlohmann::json&) -> Status {
        std::string path =
            options.socketPath.empty()
                ? instanceSocketPath(app.config().package.identifier, userRuntimeDir())
                : options.socketPath;
        // Another user's file at the path ("/tmp" is everyone's) is neither
        // talked to nor replaced: said once, and this instance runs alone.
        if (auto owner = checkInstanceSocketOwner(path); !owner) {
            std::fprintf(stderr, "single-instance: %s\n", owner.error().message.c_str());
            return {};
        }
        auto probe = notifyRunningInstance(path, options.launchMessage());
        if (probe) {
            options.endHandedOverLaunch();
            return {};
        }
        // Any other failure leaves this instance running on its own, silently:
        // later launches then start instances of their own.
        if (!becomesRunningInstance(probe.error()))
            return {};

        ::unlink(path.c_str());
        app.addResource(std::make_shared<InstanceSocketGuard>(path));
        TaskRuntime::shared().spawn([app, path, limits = options.limits, onSecondInstance] {
            instanceListener(path, limits, [&](Handoff handoff) {
                if (onSecondInstance) {
                    onSecondInstance(app, std::move(handoff.args), std::move(handoff.workingFolder),
                                     std::move(handoff.activationToken));
                }
            });
        });
        return {};
    };
    return service;
}

}  // namespace velmora::services
