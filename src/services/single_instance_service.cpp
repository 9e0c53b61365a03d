/*
 * Makes a launch either the running instance or a message to the one already running. At
 * initialisation it takes a claim made earlier or makes one, and the outcome picks the path: hand
 * over and end, run on without listening, or bind the socket. A bound socket gets a guard that
 * removes its file at exit and a listener task that passes each hand-off to the callback.
 */
#include "services/single_instance_service.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/runtime_dir.hpp"
#include "base/task_runtime.hpp"
#include "services/handoff_message.hpp"
#include "services/instance_claim.hpp"
#include "services/instance_socket.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::services {

shell::ShellService makeSingleInstanceService(SecondInstanceCallback onSecondInstance,
                                              SingleInstanceOptions options) {
    // Filled in here so that the initialiser can call both functions without testing them.
    if (!options.launchMessage)
        options.launchMessage = encodeThisLaunch;
    if (!options.endHandedOverLaunch)
        options.endHandedOverLaunch = [] { std::exit(0); };

    shell::ShellService service;
    service.name = "single-instance";
    service.initialize = [onSecondInstance = std::move(onSecondInstance),
                          options = std::move(options)](shell::ShellHandle& app,
                                                        const nlohmann::json&) mutable -> Status {
        // Declared outside both branches so that the claim lasts through unlink, bind and the
        // identity check below.
        InstanceClaim claim;
        // The exchange leaves null behind, so an early claim is used up once.
        if (auto early = std::exchange(options.claim, nullptr)) {
            claim = std::move(*early);
        } else {
            std::string path =
                options.socketPath.empty()
                    ? instanceSocketPath(app.config().package.identifier, userRuntimeDir())
                    : options.socketPath;
            claim = claimInstance(path, options.launchMessage(), options.lockPatience);
        }
        // A replaced `endHandedOverLaunch` may return; stopping here then keeps this launch from
        // unlinking the running instance's socket.
        if (claim.outcome == InstanceClaim::Outcome::HandedOver) {
            options.endHandedOverLaunch();
            return {};
        }
        if (claim.outcome != InstanceClaim::Outcome::Claimed)
            return {};
        // bind fails on an existing name, so a leftover socket file has to go first; a missing one
        // is no error.
        const std::string& path = claim.path;

        ::unlink(path.c_str());
        auto socket = bindInstanceSocket(path);
        if (!socket) {
            // Only a foreign file at the path is worth a word; other failures
            // leave the instance running on its own, quietly.
            if (!checkInstanceSocketOwner(path))
                std::fprintf(stderr, "single-instance: %s\n", socket.error().message.c_str());
            return {};
        }
        // Still under the lock: no launch of ours can have replaced the file.
        auto bound = ownSocketIdentity(path);
        // Without the identity no guard could tell this socket's file from a later one.
        if (!bound)
            return {};
        app.addResource(std::make_shared<InstanceSocketGuard>(path, *bound));
        TaskRuntime::shared().spawn([app, socket = std::make_shared<UniqueFd>(std::move(*socket)),
                                     limits = options.limits, onSecondInstance] {
            // Capturing by reference works because the listener runs inside this call, while the
            // task's own captures are alive.
            instanceListener(std::move(*socket), limits, [&](Handoff handoff) {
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
