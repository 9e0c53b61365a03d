/*
 * Routes an admitted call by its command name. Each failure is answered on the spot, while a
 * handler that is found takes over the reply together with the invocation. The channel fetch is
 * tested first because its name also starts with "plugin:" and would otherwise go to the registry
 * lookup.
 */
#include "bridge/command_dispatch.hpp"

namespace velmora::bridge {
namespace {

// No command ever queues channel data in this program, so every fetch ends
// in one of the two texts.
Result<nlohmann::json> fetchChannel(const BridgeCall& call) {
    if (!call.headers.contains("shell-channel-id"))
        return fail("missing channel id header");
    return fail("data not found");
}

}  // namespace

void dispatchCommand(const shell::ShellHandle& app, BridgeCall call, const Caller& caller,
                     Admission admission, shell::CommandReply reply) {
    if (call.cmd == kChannelFetchCommand)
        return reply(fetchChannel(call));
    if (!call.cmd.starts_with("plugin:")) {
        return reply(fail("Command " + call.cmd + " not found"));
    }
    std::string_view rest = std::string_view(call.cmd).substr(7);
    // For "plugin:dialog|message" the rest is "dialog|message" and bar is 6. Without a bar the
    // whole rest is the service and the command stays empty, so the lookup below decides.
    std::size_t bar = rest.find('|');
    std::string service(rest.substr(0, bar));
    std::string command(bar == std::string_view::npos ? "" : rest.substr(bar + 1));

    const shell::ShellService* target = app.registry().find(service);
    if (!target)
        return reply(fail("plugin " + service + " not found"));
    auto handler = target->commands.find(command);
    if (handler == target->commands.end())
        return reply(fail("Command " + command + " not found"));

    shell::CommandInvocation invocation{
        .command = command,
        .args = std::move(call.payload),
        .windowLabel = caller.windowLabel,
        .webviewLabel = caller.webviewLabel,
        .allowScope = std::move(admission.allowScope),
        .denyScope = std::move(admission.denyScope),
    };
    handler->second(app, std::move(invocation), std::move(reply));
}

}  // namespace velmora::bridge
