/*
 * Tests the rules that decide whether a URL may be opened, from the pattern matcher up to the
 * open_url command. globMatch compares text with a pattern, checkOpenScope applies it to allow and
 * deny entries together with a condition on the requested program, and the command runs that check
 * before it starts the configured opener. The command test launches real system programs, whose
 * exit status shows whether the opener ran.
 */
#include "services/open_scope.hpp"

#include <gtest/gtest.h>

#include "base/glob.hpp"
#include "fake_platform.hpp"
#include "services/opener_service.hpp"
#include "services/system_url_opener.hpp"

namespace velmora::services {
namespace {

using App = ScopeEntry::App;
// Unspecified entries cover calls that name no program, so these four schemes do not permit
// opening a URL with a chosen one.
const std::vector<ScopeEntry> kDefaultUrls = {
    {"mailto:*", App::Unspecified, ""},
    {"tel:*", App::Unspecified, ""},
    {"http://*", App::Unspecified, ""},
    {"https://*", App::Unspecified, ""},
};

// The pattern has to cover the whole text: after "47831" it demands a slash, so port 478310 fails.
// "*a*b*c*" needs the letters in that order, so a text whose c comes before its b fails too. A
// backslash makes the next character literal, and a "[" that is never closed stands for itself.
TEST(Glob, MatchesTheWholeTextWithWildcardsAndSets) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"https://*", "https://example.com/a/b?c", true},
        {"https://*", "http://example.com/", false},
        {"http://localhost:47831/*", "http://localhost:47831/", true},
        {"http://localhost:47831/*", "http://localhost:478310/", false},
        {"ma?n", "main", true},
        {"ma?n", "man", false},
        {"[mw]ain", "wain", true},
        {"[!m]ain", "main", false},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"*a*b*c*", "xxaxxbxxcxx", true},
        {"*a*b*c*", "xxaxxcxxbxx", false},
        {"", "", true},
        {"[", "[", true},
    };
    for (auto [pattern, text, expected] : cases) {
        EXPECT_EQ(globMatch(pattern, text), expected) << pattern << " ~ " << text;
    }
    EXPECT_TRUE(globMatch("https://*", "https://x/.hidden"));
    // With the option set, a wildcard no longer matches a dot that comes right after a slash. The
    // line above shows that it does by default.
    EXPECT_FALSE(globMatch("https://*", "https://x/.hidden", {true}));
}

// The bad.example row matches an allow and a deny entry and is refused. App::Any covers calls with
// or without a program, App::Named just the program it names, and App::None refuses even a call
// without one. An entry with no URL pattern matches no URL, and empty lists allow nothing.
TEST(OpenScope, DenyWinsAllowMustMatchAndAppConditionsCover) {
    struct Row {
        const char* url;
        // The program the caller asks to open the URL with; nullopt when it names none.
        std::optional<std::string> with;
        std::vector<ScopeEntry> allow, deny;
        bool allowed;
    };
    const Row rows[] = {
        {"https://example.com/x", std::nullopt, kDefaultUrls, {}, true},
        {"mailto:a@b.c", std::nullopt, kDefaultUrls, {}, true},
        {"tel:+5511999999999", std::nullopt, kDefaultUrls, {}, true},
        {"file:///etc/passwd", std::nullopt, kDefaultUrls, {}, false},
        {"javascript:alert(1)", std::nullopt, kDefaultUrls, {}, false},
        // Unspecified covers only calls without "with".
        {"https://example.com/", "firefox", kDefaultUrls, {}, false},
        {"https://example.com/", "firefox", {{"https://*", App::Any, ""}}, {}, true},
        {"https://example.com/", std::nullopt, {{"https://*", App::Any, ""}}, {}, true},
        {"https://example.com/", "firefox", {{"https://*", App::Named, "firefox"}}, {}, true},
        {"https://example.com/", "chromium", {{"https://*", App::Named, "firefox"}}, {}, false},
        {"https://example.com/", std::nullopt, {{"https://*", App::None, ""}}, {}, false},
        {"https://example.com/", std::nullopt, {{std::nullopt, App::Any, ""}}, {}, false},
        {"https://example.com/", std::nullopt, {}, {}, false},
        {"https://bad.example/",
         std::nullopt,
         kDefaultUrls,
         {{"https://bad.*", App::Unspecified, ""}},
         false},
        {"https://good.example/",
         std::nullopt,
         kDefaultUrls,
         {{"https://bad.*", App::Unspecified, ""}},
         true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(checkOpenScope(row.allow, row.deny, row.url, row.with).has_value(), row.allowed)
            << row.url << " with " << row.with.value_or("-");
    }
    // With both lists empty nothing is allowed, and the error names the program when the caller
    // gave one.
    EXPECT_EQ(checkOpenScope({}, {}, "ftp://x", std::nullopt).error().message,
              "Not allowed to open url ftp://x");
    EXPECT_EQ(checkOpenScope({}, {}, "ftp://x", "gnome-terminal").error().message,
              "Not allowed to open url ftp://x with gnome-terminal");
}

TEST(OpenUrlCommand, ChecksTheScopeBeforeOpeningAnything) {
    testing::FakeShell fake;
    // A copy that the test can change, put in place of the shared configuration before the service
    // is initialized.
    auto config = std::make_shared<AppConfig>(*fake.state->config);
    config->platform.urlOpener = "/bin/false";
    fake.state->config = config;
    auto service = makeOpenerService("");
    // The handle is destroyed at the end of this statement, so initialize must not keep a
    // reference to it.
    ASSERT_TRUE(service.initialize(*std::make_unique<shell::ShellHandle>(fake.handle()), nullptr));
    auto run = [&](nlohmann::json args) {
        Result<nlohmann::json> out = nlohmann::json("no answer");
        service.commands.at("open_url")(
            fake.handle(), {"open_url", std::move(args), "main", "main", kDefaultUrls, {}},
            [&](Result<nlohmann::json> r) { out = std::move(r); });
        return out;
    };
    // Had the opener run, the error would be its exit status, as in the next case.
    EXPECT_EQ(run({{"url", "file:///etc/passwd"}}).error().message,
              "Not allowed to open url file:///etc/passwd");
    // In scope, so the opener runs, and its failure is the answer.
    EXPECT_EQ(run({{"url", "https://example.com/"}}).error().message,
              "/bin/false exited with status 1");
    EXPECT_EQ(
        run({{"with", "x"}}).error().message,
        "invalid args `url` for command `open_url`: command open_url missing required key url");
    // Changed after initialize and still obeyed, so the opener's path is read from the shared
    // configuration when a call comes in.
    config->platform.urlOpener = "/bin/true";
    // A null "with" counts as absent, so the Unspecified entries still apply, and success is
    // answered with JSON null.
    EXPECT_EQ(*run({{"url", "tel:123"}, {"with", nullptr}}), nlohmann::json(nullptr));
}

}  // namespace
}  // namespace velmora::services
