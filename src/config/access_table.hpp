#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One grant: who may call a command. Grants come only from capabilities.
struct Grant {
    enum class Context { Local, Remote };
    Context context = Context::Local;
    std::string remoteUrlPattern;  // glob, for Context::Remote
    std::vector<std::string> windowPatterns;
    std::vector<std::string> webviewPatterns;  // empty: any web view of a matching window
    std::optional<std::string> scope;          // name of an entry in CommandAccessTable::scopes
};

// A URL scope as the opener evaluates it.
struct ScopeEntry {
    std::optional<std::string> url;  // glob over the whole URL text; none matches nothing
    enum class App { Unspecified, Any, None, Named };
    App app = App::Unspecified;
    std::string appName;
};

struct Scope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

struct Permission {
    std::string identifier;             // "allow-message", "default", ...
    std::vector<std::string> commands;  // commands it allows (or denies, for deny-*)
    std::vector<std::string> includes;  // other permissions of a set ("default")
    std::optional<Scope> scope;
};

struct PermissionSet {
    std::string service;
    std::vector<Permission> permissions;

    const Permission* find(std::string_view identifier) const;
};

struct CommandAccessTable {
    std::vector<PermissionSet> permissionSets;
    bool hasAppPermissionSet = false;
    std::map<std::string, std::vector<Grant>> allowed;
    std::map<std::string, std::vector<Grant>> denied;
    // Per-grant scopes by the name a grant refers to; a scope named
    // "plugin:{service}" applies to every command of that service.
    std::map<std::string, Scope> scopes;

    const PermissionSet* permissionSet(std::string_view service) const;
};

// The permission sets of the fifteen built-in services, referenced by no
// capability.
std::vector<PermissionSet> builtInPermissionSets();

// What the product ships: the permission sets and nothing granted.
CommandAccessTable productAccessTable();

// For tests only: the product table plus grants of "plugin:dialog|message" and
// "plugin:opener|open_url" (with the opener's default URL scope) to the local
// origin and to `platformOrigin`, in the window "main".
CommandAccessTable testGrantsAccessTable(std::string_view platformOrigin);

// The table this executable was linked with (VELMORA_ACCESS_TABLE).
const CommandAccessTable& compiledAccessTable();

}  // namespace velmora
