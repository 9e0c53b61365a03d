/*
 * Builds the "process" service, whose two commands end or restart the program through the app
 * handle; restart uses neither its arguments nor its reply.
 */
#include "services/process_service.hpp"

#include "shell/shell_handle.hpp"

namespace velmora::services {

shell::ShellService makeProcessService() {
    shell::ShellService service;
    service.name = "process";
    service.commands["exit"] = [](shell::ShellHandle app, shell::CommandInvocation call,
                                  shell::CommandReply reply) {
        // Anything but an integer "code" gives 0: a missing member, 1.5, "2", or arguments that
        // are not an object.
        int code = call.args.is_object() && call.args.contains("code") &&
                           call.args["code"].is_number_integer()
                       ? call.args["code"].get<int>()
                       : 0;
        // Reply before requesting the exit, so that the answer does not have to race the shutdown.
        reply(nlohmann::json(nullptr));
        app.requestExit(code);
    };
    service.commands["restart"] = [](shell::ShellHandle app, shell::CommandInvocation,
                                     shell::CommandReply) { app.requestRestart(); };
    return service;
}

}  // namespace velmora::services
