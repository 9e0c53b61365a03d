/*
 * Builds the command access tables from one static list of services, their commands and their
 * defaults. Each service becomes a permission set with allow, deny and default entries, and core,
 * dialog and opener then get extra ones. The product table holds these sets and no grants; the
 * test table starts as a copy of it and adds grants for two commands, plus the URL scope that one
 * of them names. Lookups return pointers into the table's vectors, or null when nothing matches.
 */
#include "config/access_table.hpp"

#include <algorithm>

namespace velmora {
namespace {

// Each name in `defaults` must also stand in `commands`: makeSet walks the commands and looks them
// up in the defaults, so a name found only in `defaults` is silently left out.
struct ServiceCommands {
    std::string service;
    std::vector<std::string> commands;
    std::vector<std::string> defaults;  // the commands its "default" set allows
};

// The commands of each built-in service. Only their names matter here: no
// capability references these sets, so none of them takes effect.
const std::vector<ServiceCommands>& serviceCommands() {
    // Built on the first call and shared afterwards. The entries "dialog" and "opener" must stay
    // in the list, because builtInPermissionSets uses the result of searching for them without
    // testing it.
    static const std::vector<ServiceCommands> all = {
        {"core:app",
         {"version", "name", "identifier", "app_show", "app_hide", "default_window_icon",
          "set_app_theme"},
         {"version", "name", "identifier", "default_window_icon"}},
        {"core:event",
         {"listen", "unlisten", "emit", "emit_to"},
         {"listen", "unlisten", "emit", "emit_to"}},
        {"core:image",
         {"new", "from_bytes", "from_path", "rgba", "size"},
         {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"core:menu",
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_as_app_menu",
          "set_as_window_menu",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "is_checked",
          "set_checked",
          "set_icon"},
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
          "create_default", "text", "is_enabled", "is_checked"}},
        {"core:path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"},
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"}},
        {"core:resources", {"close"}, {"close"}},
        {"core:tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template",
          "set_show_menu_on_left_click"},
         {"new", "get_by_id", "remove_by_id"}},
        {"core:webview",
         {"create_webview", "create_webview_window", "get_all_webviews", "webview_position",
          "webview_size", "set_webview_size", "set_webview_position", "set_webview_focus",
          "set_webview_zoom", "webview_close", "reparent", "print", "internal_toggle_devtools"},
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"core:window",
         {"create",
          "get_all_windows",
          "scale_factor",
          "inner_position",
          "outer_position",
          "inner_size",
          "outer_size",
          "is_fullscreen",
          "is_minimized",
          "is_maximized",
          "is_focused",
          "is_decorated",
          "is_resizable",
          "is_visible",
          "title",
          "center",
          "close",
          "destroy",
          "maximize",
          "minimize",
          "unmaximize",
          "unminimize",
          "show",
          "hide",
          "set_focus",
          "set_title",
          "set_size",
          "set_position",
          "set_fullscreen",
          "start_dragging",
          "internal_toggle_maximize"},
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
          "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
          "is_decorated", "is_resizable", "is_visible", "title", "internal_toggle_maximize"}},
        {"dialog", {"message", "open", "save"}, {"message", "open", "save"}},
        {"opener",
         {"open_url", "open_path", "reveal_item_in_dir"},
         {"open_url", "reveal_item_in_dir"}},
        {"process", {"exit", "restart"}, {"exit", "restart"}},
        {"updater",
         {"check", "download", "install", "download_and_install"},
         {"check", "download", "install", "download_and_install"}},
        {"window-state",
         {"save_window_state", "restore_state", "filename"},
         {"save_window_state", "restore_state", "filename"}},
    };
    return all;
}

PermissionSet makeSet(const ServiceCommands& service) {
    PermissionSet set{service.service, {}};
    // The default permission lists no commands of its own; it works only through the names it
    // includes.
    Permission defaults{"default", {}, {}, std::nullopt};
    for (const auto& command : service.commands) {
        // Both entries list the command in the same field, so only the identifier's prefix tells
        // allowing from denying. In "core:tray", "new" yields "allow-new" and "deny-new", and the
        // default includes "allow-new"; "set_icon" yields its two entries but is not included.
        set.permissions.push_back({"allow-" + command, {command}, {}, std::nullopt});
        set.permissions.push_back({"deny-" + command, {command}, {}, std::nullopt});
        if (std::ranges::find(service.defaults, command) != service.defaults.end()) {
            defaults.includes.push_back("allow-" + command);
        }
    }
    set.permissions.push_back(std::move(defaults));
    return set;
}

Scope defaultUrlScope() {
    Scope scope;
    // Each pattern becomes an allow entry without a named app, and the deny list stays empty. A
    // "file:" URL matches none of the four.
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        scope.allow.push_back({pattern, ScopeEntry::App::Unspecified, {}});
    }
    return scope;
}

}  // namespace

const Permission* PermissionSet::find(std::string_view identifier) const {
    // The identifier must match in full and the first match wins. The pointer leads into the
    // vector, so adding a permission can leave it dangling.
    auto it = std::ranges::find(permissions, identifier, &Permission::identifier);
    return it == permissions.end() ? nullptr : &*it;
}

const PermissionSet* CommandAccessTable::permissionSet(std::string_view service) const {
    // Names are compared whole, so "core" finds the umbrella set and not "core:app".
    auto it = std::ranges::find(permissionSets, service, &PermissionSet::service);
    return it == permissionSets.end() ? nullptr : &*it;
}

std::vector<PermissionSet> builtInPermissionSets() {
    std::vector<PermissionSet> sets;
    PermissionSet core{"core", {}};
    Permission coreDefault{"default", {}, {}, std::nullopt};
    for (const auto& service : serviceCommands()) {
        sets.push_back(makeSet(service));
        // The colon in the prefix limits this to the sub-services. Their defaults live in other
        // sets, so the include carries the service name, as in "core:app:default", while includes
        // inside one set are bare, as in "allow-version".
        if (service.service.starts_with("core:")) {
            coreDefault.includes.push_back(service.service + ":default");
        }
    }
    core.permissions.push_back(std::move(coreDefault));
    // Inserting at the front moves the other sets, so the references to the dialog and opener sets
    // below must be taken after it.
    sets.insert(sets.begin(), std::move(core));

    // The dialog's three ways of asking all come down to its one command.
    auto& dialog = *std::ranges::find(sets, "dialog", &PermissionSet::service);
    // The aliases get no deny counterpart and are not added to the default, which already includes
    // "allow-message" for the same command.
    for (const char* alias : {"allow-ask", "allow-confirm"}) {
        dialog.permissions.push_back({alias, {"message"}, {}, std::nullopt});
    }
    auto& opener = *std::ranges::find(sets, "opener", &PermissionSet::service);
    // This permission carries a scope and no command. It is appended before the loop, since
    // growing the vector while iterating over it would invalidate the iterators.
    opener.permissions.push_back({"allow-default-urls", {}, {}, defaultUrlScope()});
    for (auto& permission : opener.permissions) {
        if (permission.identifier == "default")
            permission.includes.push_back("allow-default-urls");
    }
    return sets;
}

CommandAccessTable productAccessTable() {
    CommandAccessTable table;
    // Only the sets are filled in; the allowed, denied and scope maps stay empty.
    table.permissionSets = builtInPermissionSets();
    return table;
}

CommandAccessTable testGrantsAccessTable(std::string_view platformOrigin) {
    CommandAccessTable table = productAccessTable();
    std::string origin(platformOrigin);
    if (origin.ends_with('/'))
        origin.pop_back();
    for (const char* command : {"plugin:dialog|message", "plugin:opener|open_url"}) {
        std::optional<std::string> scope;
        // The string_view makes this a comparison of text; two plain char pointers would compare
        // addresses. The dialog command keeps an empty scope.
        if (std::string_view(command) == "plugin:opener|open_url")
            scope = "opener:allow-default-urls";
        // Each command gets two grants, one for local pages and one for pages under the platform
        // origin. Both are tied to the window and web view pattern "main".
        table.allowed[command] = {
            {Grant::Context::Local, "", {"main"}, {"main"}, scope},
            {Grant::Context::Remote, origin + "/*", {"main"}, {"main"}, scope},
        };
    }
    // A grant stores only the scope's name, so this key must be spelled exactly as in the grant
    // above.
    table.scopes["opener:allow-default-urls"] = defaultUrlScope();
    return table;
}

}  // namespace velmora
