#include "services/dialog_service.hpp"

#include "services/dialog_args.hpp"
#include "services/message_dialog.hpp"

namespace velmora::services {

shell::ShellService makeDialogService(std::string pageScript) {
    shell::ShellService service;
    service.name = "dialog";
    service.pageScript = std::move(pageScript);
    // Answers when the user does; the worker that dispatched it is free at
    // once, so other calls are served while the alert is open.
    service.commands["message"] = [](shell::ShellHandle app, shell::CommandInvocation call,
                                     shell::CommandReply reply) {
        auto request = readMessageArgs(call.args);
        if (!request)
            return reply(std::unexpected(request.error()));
        request->parentLabel = call.windowLabel;
        showMessageDialogAsync(app, std::move(*request), [reply](DialogResult result) {
            reply(nlohmann::json(std::move(result)));
        });
    };
    return service;
}

}  // namespace velmora::services
