/*
 * Builds the "opener" service, whose one command checks a URL against the scopes that came with
 * the call and then hands it to the system opener or a named application. Initialization parses
 * the JSON settings into state held by the app handle, and open_url reads them from there on each
 * call. Each path through the command ends in one reply: null on success, or the first error met.
 */
#include "services/opener_service.hpp"

#include "services/command_args.hpp"
#include "services/open_scope.hpp"
#include "services/system_url_opener.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::services {
namespace {

struct OpenerSettings {
    bool requireLiteralLeadingDot = false;
};

// Null settings, or a missing or null member, keep the defaults. A value of the wrong type is an
// error, so "true" in quotes stops initialization and is not quietly read as false.
Result<OpenerSettings> readSettings(const nlohmann::json& json) {
    OpenerSettings settings;
    if (json.is_null())
        return settings;
    if (!json.is_object())
        return fail("invalid type: " + describeJsonType(json) + ", expected a map");
    if (auto it = json.find("requireLiteralLeadingDot"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean()) {
            return fail("requireLiteralLeadingDot: invalid type: " + describeJsonType(*it) +
                        ", expected a boolean");
        }
        settings.requireLiteralLeadingDot = it->get<bool>();
    }
    return settings;
}

void openUrl(shell::ShellHandle app, shell::CommandInvocation call, shell::CommandReply reply) {
    CommandArgs args(call.args, "open_url");
    auto url = args.requiredString("url");
    if (!url)
        return reply(std::unexpected(url.error()));
    // Two layers: the Result fails on a bad argument, while the optional inside it is empty when
    // no application was named.
    auto with = args.optionalString("with");
    if (!with)
        return reply(std::unexpected(with.error()));
    auto settings = app.state<OpenerSettings>();
    // The scope check must stay ahead of the opener, which does no scope check of its own.
    auto allowed = checkOpenScope(call.allowScope, call.denyScope, *url, *with,
                                  settings->requireLiteralLeadingDot);
    if (!allowed)
        return reply(std::unexpected(allowed.error()));
    SystemUrlOpener opener(app.config().platform.urlOpener);
    // Blocks until the started program exits, so the reply can carry its outcome.
    auto opened = opener.open(*url, *with);
    if (!opened)
        return reply(std::unexpected(opened.error()));
    reply(nlohmann::json(nullptr));
}

}  // namespace

shell::ShellService makeOpenerService(std::string pageScript) {
    shell::ShellService service;
    service.name = "opener";
    service.pageScript = std::move(pageScript);
    service.initialize = [](shell::ShellHandle& app, const nlohmann::json& json) -> Status {
        auto settings = readSettings(json);
        if (!settings)
            return fail("plugins.opener: " + settings.error().message);
        *app.state<OpenerSettings>() = *settings;
        return {};
    };
    service.commands["open_url"] = openUrl;
    return service;
}

}  // namespace velmora::services
