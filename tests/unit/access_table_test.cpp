/*
 * Pins the contents of two command access tables: the compiled one, which describes permissions
 * and grants none of them, and one built from a page URL, which grants two commands. Sets are
 * looked up by service name, permissions by id within a set, and a scope by the key that a grant
 * carries.
 */
#include "config/access_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora {
namespace {

TEST(AccessTable, TheProductCarriesFifteenSetsAndGrantsNothing) {
    const CommandAccessTable& table = compiledAccessTable();
    std::vector<std::string> services;
    for (const auto& set : table.permissionSets)
        services.push_back(set.service);
    // Sorted so that the table may list its sets in any order; a service listed twice would still
    // make the comparison fail.
    std::ranges::sort(services);
    EXPECT_EQ(services,
              (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                        "core:path", "core:resources", "core:tray", "core:webview",
                                        "core:window", "dialog", "opener", "process", "updater",
                                        "window-state"}));
    // Having a set gives no right by itself: grants live in `allowed`, which stays empty beside
    // fifteen sets.
    EXPECT_TRUE(table.allowed.empty());
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.scopes.empty());
    EXPECT_FALSE(table.hasAppPermissionSet);
}

TEST(AccessTable, CoreIsMadeOfTheNineCoreDefaults) {
    const auto* core = compiledAccessTable().permissionSet("core");
    ASSERT_NE(core, nullptr);
    // Has to end the test on failure, because permissions[0] below needs an element.
    ASSERT_EQ(core->permissions.size(), 1u);
    EXPECT_EQ(core->permissions[0].includes,
              (std::vector<std::string>{
                  "core:app:default", "core:event:default", "core:image:default",
                  "core:menu:default", "core:path:default", "core:resources:default",
                  "core:tray:default", "core:webview:default", "core:window:default"}));
}

TEST(AccessTable, DialogAndOpenerSetsHaveTheirNamedPermissions) {
    const auto& table = compiledAccessTable();
    const auto* dialog = table.permissionSet("dialog");
    for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
        ASSERT_NE(dialog->find(id), nullptr) << id;
        // The three ids are separate permissions that lead to one and the same command, `message`.
        EXPECT_EQ(dialog->find(id)->commands, std::vector<std::string>{"message"}) << id;
    }
    const auto* opener = table.permissionSet("opener");
    const auto& includes = opener->find("default")->includes;
    // The default permission has its URL patterns at one remove: it includes this id, and the
    // scope sits on the permission of that id.
    EXPECT_NE(std::ranges::find(includes, "allow-default-urls"), includes.end());
    const auto& scope = opener->find("allow-default-urls")->scope;
    ASSERT_TRUE(scope);
    std::vector<std::string> patterns;
    for (const auto& entry : scope->allow) {
        EXPECT_EQ(entry.app, ScopeEntry::App::Unspecified);
        // An entry without a url turns into an empty text, which the comparison below then
        // rejects.
        patterns.push_back(entry.url.value_or(""));
    }
    EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(AccessTable, TheTestTableGrantsExactlyTheTwoPageCommands) {
    auto table = testGrantsAccessTable("http://localhost:47831/");
    ASSERT_EQ(table.allowed.size(), 2u);
    for (const char* cmd : {"plugin:dialog|message", "plugin:opener|open_url"}) {
        const auto& grants = table.allowed.at(cmd);
        ASSERT_EQ(grants.size(), 2u);
        // Order matters: the local grant comes first, the remote one second, its pattern being the
        // given URL with `*` added.
        EXPECT_EQ(grants[0].context, Grant::Context::Local);
        EXPECT_EQ(grants[1].remoteUrlPattern, "http://localhost:47831/*");
    }
    // A grant holds just the key of its scope; the four patterns are stored under that key in
    // `scopes`.
    EXPECT_EQ(table.allowed.at("plugin:opener|open_url")[0].scope, "opener:allow-default-urls");
    EXPECT_EQ(table.scopes.at("opener:allow-default-urls").allow.size(), 4u);
}

}  // namespace
}  // namespace velmora
