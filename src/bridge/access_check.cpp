/*
 * Decides whether a page may call a command. The caller is first classed as local or remote by its
 * URL, then held with its labels against the grants listed for the command. One matching denial
 * refuses the call whatever the allowed list says. Otherwise the scopes of the matching allowed
 * grants are gathered into the admission.
 */
#include "bridge/access_check.hpp"

#include <algorithm>

#include "base/glob.hpp"
#include "base/url.hpp"
#include "bridge/bridge_call.hpp"

namespace velmora::bridge {
namespace {

bool anyMatches(const std::vector<std::string>& patterns, const std::string& text) {
    return std::ranges::any_of(patterns, [&](const std::string& p) { return globMatch(p, text); });
}

bool grantMatches(const Grant& grant, const Caller& caller) {
    // A local grant does not cover a remote page, nor the reverse; the URL pattern counts for
    // remote callers only.
    bool context =
        grant.context == Grant::Context::Local
            ? caller.kind == Caller::Kind::Local
            : caller.kind == Caller::Kind::Remote && globMatch(grant.remoteUrlPattern, caller.url);
    // An empty list of window patterns matches no window, while an empty list of webview patterns
    // leaves the webview unrestricted.
    return context && anyMatches(grant.windowPatterns, caller.windowLabel) &&
           (grant.webviewPatterns.empty() ||
            anyMatches(grant.webviewPatterns, caller.webviewLabel));
}

// The pointers lead into `list`, which must outlive them and stay unchanged meanwhile.
std::vector<const Grant*> matchingGrants(const std::map<std::string, std::vector<Grant>>& list,
                                         std::string_view command, const Caller& caller) {
    std::vector<const Grant*> out;
    auto it = list.find(std::string(command));
    if (it == list.end())
        return out;
    for (const auto& grant : it->second) {
        if (grantMatches(grant, caller))
            out.push_back(&grant);
    }
    return out;
}

void addScope(Admission& admission, const Scope& scope) {
    admission.allowScope.insert(admission.allowScope.end(), scope.allow.begin(), scope.allow.end());
    admission.denyScope.insert(admission.denyScope.end(), scope.deny.begin(), scope.deny.end());
}

}  // namespace

Caller classifyCaller(std::string_view url, std::string windowLabel, std::string webviewLabel) {
    // Starts as remote, so a URL that does not parse keeps its raw text and can match no local
    // grant.
    Caller caller{Caller::Kind::Remote, std::string(url), std::move(windowLabel),
                  std::move(webviewLabel)};
    auto parsed = parseUrl(url);
    if (!parsed)
        return caller;
    caller.url = parsed->text;
    bool localOrigin = parsed->scheme == "app" && parsed->host == "localhost";
    if (localOrigin || parsed->scheme == "ipc")
        caller.kind = Caller::Kind::Local;
    return caller;
}

Result<Admission> checkAccess(const CommandAccessTable& table, std::string_view command,
                              const Caller& caller) {
    auto refused = [&] { return fail("Command " + std::string(command) + " not allowed by ACL"); };
    if (!matchingGrants(table.denied, command, caller).empty())
        return refused();
    auto grants = matchingGrants(table.allowed, command, caller);

    // Without the "plugin:" prefix a command needs a grant only if the table has an app permission
    // set. The channel fetch command needs none, though a denial above still refuses it.
    bool needsGrant = (command.starts_with("plugin:") || table.hasAppPermissionSet) &&
                      command != kChannelFetchCommand;
    if (needsGrant && grants.empty())
        return refused();

    Admission admission;
    for (const Grant* grant : grants) {
        if (!grant->scope)
            continue;
        auto scope = table.scopes.find(*grant->scope);
        if (scope != table.scopes.end())
            addScope(admission, scope->second);
    }
    if (command.starts_with("plugin:")) {
        std::string_view rest = command.substr(7);
        // Added for an admitted plugin command whichever grant matched: "plugin:fs|read" looks up
        // "plugin:fs". Without a "|" the whole rest is the name.
        auto service = table.scopes.find("plugin:" + std::string(rest.substr(0, rest.find('|'))));
        if (service != table.scopes.end())
            addScope(admission, service->second);
    }
    return admission;
}

}  // namespace velmora::bridge
