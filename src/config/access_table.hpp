#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One grant: who may call a command. Grants come only from capabilities.
struct Grant {
    enum class Context { Local, Remote };
    Context context = Context::Local;
    std::string remoteUrlPattern;  // glob, for Context::Remote
    std::vector<std::string> windowPatterns;
    std::vector<std::string> webviewPatterns;
    std::optional<std::string> scope;  // name of an entry in CommandAccessTable::scopes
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
};

struct CommandAccessTable {
    std::vector<PermissionSet> permissionSets;
    bool hasAppPermissionSet = false;
    std::map<std::string, std::vector<Grant>> allowed;
    std::map<std::string, std::vector<Grant>> denied;
    std::map<std::string, Scope> scopes;
};

// The table this build was configured with.
const CommandAccessTable& compiledAccessTable();

}  // namespace velmora
