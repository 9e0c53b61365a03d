/*
 * Follows a page's call through the bridge: the caller is classified from its URL and labels, the
 * key is compared, the access table admits or refuses the command, the dispatcher finds the
 * service, and the outcome is written as an answer for the page. Each stage is tested apart, with
 * hand-made input in place of the stage before it. Only the key test runs processCall(), which
 * joins the key and access checks.
 */
#include <gtest/gtest.h>

#include "bridge/access_check.hpp"
#include "bridge/answer.hpp"
#include "bridge/command_dispatch.hpp"
#include "bridge/page_bridge.hpp"
#include "fake_platform.hpp"

namespace velmora::bridge {
namespace {

// Both callers carry the same two labels, so tests that use the pair differ only in where the page
// comes from.
const Caller kRemote = classifyCaller("https://plataforma.example/", "main", "main");
const Caller kLocal = classifyCaller("app://localhost", "main", "main");

TEST(CallerClassification, LocalOnlyForTheLocalOriginAndTheShellsSchemes) {
    const std::pair<const char*, Caller::Kind> cases[] = {
        {"app://localhost", Caller::Kind::Local},
        {"app://LOCALHOST/page", Caller::Kind::Local},
        {"ipc://localhost", Caller::Kind::Local},
        {"app://elsewhere", Caller::Kind::Remote},
        {"http://localhost:47831", Caller::Kind::Remote},
        {"https://plataforma.example", Caller::Kind::Remote},
        {"not a url at all", Caller::Kind::Remote},
    };
    for (auto [url, kind] : cases) {
        EXPECT_EQ(classifyCaller(url, "main", "main").kind, kind) << url;
    }
}

TEST(AccessCheck, TheProductTableRefusesEveryServiceCommandToEveryCaller) {
    auto table = productAccessTable();
    for (const Caller& caller : {kRemote, kLocal}) {
        // Known commands, unknown ones and malformed names get the same refusal text, so the
        // answer does not reveal which commands exist.
        for (std::string cmd : {"plugin:dialog|message", "plugin:opener|open_url",
                                "plugin:nonexistent|thing", "plugin:", "plugin:dialog"}) {
            auto admitted = checkAccess(table, cmd, caller);
            ASSERT_FALSE(admitted) << cmd;
            EXPECT_EQ(admitted.error().message, "Command " + cmd + " not allowed by ACL");
        }
        // A name without the "plugin:" prefix needs no grant as long as the table has no
        // application permission set. The channel fetch is admitted in either case, as the test on
        // that set shows.
        EXPECT_TRUE(checkAccess(table, "open_url", caller));
        EXPECT_TRUE(checkAccess(table, "plugin:__SHELL_CHANNEL__|fetch", caller));
    }
}

TEST(AccessCheck, GrantsMatchByContextUrlAndLabelsAndDenialsWin) {
    CommandAccessTable table;
    // Bound to a URL pattern and the first label "main", with no second label listed. It names the
    // scope "urls", whose entries come along on admission.
    Grant remote{Grant::Context::Remote, "https://plataforma.example/*", {"main"}, {}, "urls"};
    // "ma*" is a pattern that matches "main"; the second label has to match as well. This grant
    // has no scope of its own.
    Grant local{Grant::Context::Local, "", {"ma*"}, {"main"}, std::nullopt};
    table.allowed["plugin:s|c"] = {remote, local};
    table.scopes["urls"] = {{{"https://*", ScopeEntry::App::Unspecified, ""}}, {}};
    // The key is the command up to the "|", so this scope applies to each command of service `s`,
    // whichever grant matched.
    table.scopes["plugin:s"] = {{}, {{"https://bad/*", ScopeEntry::App::Any, ""}}};

    auto admitted = checkAccess(table, "plugin:s|c", kRemote);
    ASSERT_TRUE(admitted);
    ASSERT_EQ(admitted->allowScope.size(), 1u);
    EXPECT_EQ(admitted->allowScope[0].url, "https://*");
    ASSERT_EQ(admitted->denyScope.size(), 1u);  // the service-wide scope comes along
    EXPECT_TRUE(checkAccess(table, "plugin:s|c", kLocal));

    // Each of the three refusals changes one thing that had matched: the URL, then the first
    // label, then the second.
    EXPECT_FALSE(
        checkAccess(table, "plugin:s|c", classifyCaller("https://other.example/", "main", "main")));
    EXPECT_FALSE(checkAccess(table, "plugin:s|c",
                             classifyCaller("https://plataforma.example/", "other", "main")));
    EXPECT_FALSE(
        checkAccess(table, "plugin:s|c", classifyCaller("app://localhost", "main", "other")));

    // The grant is still in `allowed`, so the refusal shows that a matching denial is stronger. It
    // is bound to the local context, which is why the remote caller below still gets in.
    table.denied["plugin:s|c"] = {local};
    auto denied = checkAccess(table, "plugin:s|c", kLocal);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message, "Command plugin:s|c not allowed by ACL");
    EXPECT_TRUE(checkAccess(table, "plugin:s|c", kRemote));
}

TEST(AccessCheck, AnApplicationPermissionSetMakesEveryNameNeedAGrant) {
    CommandAccessTable table;
    // With this flag set, even "open_url" is refused for lack of a grant, though an empty table
    // admits it otherwise.
    table.hasAppPermissionSet = true;
    EXPECT_FALSE(checkAccess(table, "open_url", kRemote));
    EXPECT_TRUE(checkAccess(table, "plugin:__SHELL_CHANNEL__|fetch", kRemote));
}

// The dispatch texts, with one service that answers one command.
class Dispatch : public ::testing::Test {
  protected:
    Dispatch() {
        shell::ShellService echo;
        echo.name = "echo";
        // Keeps the call for the tests to inspect and replies with its arguments. Capturing `this`
        // works because the registry that holds the handler belongs to the fixture's own shell.
        echo.commands["say"] = [this](shell::ShellHandle, shell::CommandInvocation call,
                                      shell::CommandReply reply) {
            seen = call;
            reply(call.args);
        };
        fake.state->registry.add(std::move(echo));
    }

    // Passes a command straight to the dispatcher, with no key or access check. The reply must
    // come before dispatchCommand returns, as the result is handed back right after and the
    // callback refers to a local variable.
    Result<nlohmann::json> dispatch(std::string cmd,
                                    std::map<std::string, std::string> headers = {}) {
        // Starts as an error of its own, so a command that never replies can be told from one that
        // was refused.
        Result<nlohmann::json> out = fail("no answer");
        BridgeCall call{cmd, 1, 2, {{"n", 1}}, std::move(headers), "k", "app://localhost"};
        // Stands in for what the access check would have granted: one allowed URL pattern and
        // nothing denied.
        Admission admission{{{"https://*", ScopeEntry::App::Any, ""}}, {}};
        dispatchCommand(fake.handle(), call, kLocal, admission,
                        [&](Result<nlohmann::json> r) { out = std::move(r); });
        return out;
    }

    testing::FakeShell fake;
    std::optional<shell::CommandInvocation> seen;
};

TEST_F(Dispatch, ProducesTheTextsOfEachOutcome) {
    const std::pair<const char*, const char*> refusals[] = {
        {"plugin:nothing|say", "plugin nothing not found"},
        {"plugin:echo|shout", "Command shout not found"},
        {"plugin:echo", "Command  not found"},
        {"say", "Command say not found"},
        {"plugin:__SHELL_CHANNEL__|fetch", "missing channel id header"},
    };
    for (auto [cmd, text] : refusals) {
        // "plugin:echo" has no "|", so its command name is empty and the text shows two spaces in
        // a row.
        auto answer = dispatch(cmd);
        ASSERT_FALSE(answer) << cmd;
        EXPECT_EQ(answer.error().message, text);
    }
    EXPECT_EQ(
        dispatch("plugin:__SHELL_CHANNEL__|fetch", {{"shell-channel-id", "1"}}).error().message,
        "data not found");
    // None of the refused names may have reached the service's handler.
    EXPECT_FALSE(seen);
}

TEST_F(Dispatch, HandsTheServiceItsArgumentsLabelsAndScope) {
    auto answer = dispatch("plugin:echo|say|more");
    EXPECT_FALSE(answer);  // split at the first "|": the command is "say|more"
    answer = dispatch("plugin:echo|say");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, nlohmann::json({{"n", 1}}));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->command, "say");
    EXPECT_EQ(seen->windowLabel, "main");
    EXPECT_EQ(seen->allowScope.size(), 1u);
}

TEST(KeyCheck, AWrongKeyIsDroppedWithOneLineThatNamesNeitherKey) {
    auto table = productAccessTable();
    // This key and the one in the call differ only in the case of the last letter, so a comparison
    // that ignored case or stopped early would let the call through.
    testing::FakeShell fake(&table, "0123456789abcdefghij");
    int answers = 0;
    BridgeCall call{"plugin:dialog|message", 1, 2, {}, {}, "0123456789abcdefghiJ",
                    "app://localhost"};
    ::testing::internal::CaptureStderr();
    // A wrong key gets no reply at all, not even an error, so the counter stays at zero.
    processCall(fake.handle(), call, "main", [&](Result<nlohmann::json>) { ++answers; });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_NE(err.find("invoke key did not match"), std::string::npos);
    // Looks for the nineteen characters both keys begin with, which finds either of them in the
    // output.
    EXPECT_EQ(err.find("0123456789abcdefghi"), std::string::npos);

    call.key = "0123456789abcdefghij";
    Result<nlohmann::json> answer = nlohmann::json();
    processCall(fake.handle(), call, "main", [&](Result<nlohmann::json> r) {
        ++answers;
        answer = r;
    });
    EXPECT_EQ(answers, 1);
    // With the right key the call moves on to the access check, whose refusal does reach the page.
    EXPECT_EQ(answer.error().message, "Command plugin:dialog|message not allowed by ACL");
}

TEST(Answers, CarryTheOutcomeInShellResponseAndErrorsAsJsonStrings) {
    auto ok = schemeAnswer(nlohmann::json{{"a", 1}});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"a":1})");
    // Compared in order, which the checks by index below rely on: the content type is first, the
    // outcome second.
    EXPECT_EQ(ok.headers,
              (decltype(ok.headers){{"Content-Type", "application/json"},
                                    {"Shell-Response", "ok"},
                                    {"Access-Control-Allow-Origin", "*"},
                                    {"Access-Control-Expose-Headers", "Shell-Response"}}));
    auto error = schemeAnswer(fail("Command x\xff not found"));
    // A failed command still has status 200; the page learns of the failure from the
    // Shell-Response header.
    EXPECT_EQ(error.status, 200);
    // The byte 0xFF is not valid UTF-8 and could not stand in JSON, so it is replaced by U+FFFD,
    // the three bytes EF BF BD.
    EXPECT_EQ(error.body, "\"Command x\xEF\xBF\xBD not found\"");
    EXPECT_EQ(error.headers[1].second, "error");
    // Binary values skip the JSON encoding: the body is the bytes themselves, under another
    // content type.
    auto raw = schemeAnswer(nlohmann::json::binary({1, 2}));
    EXPECT_EQ(raw.headers[0].second, "application/octet-stream");
    EXPECT_EQ(raw.body, std::string("\x01\x02"));

    // The two numbers are callback ids, the first for success and the second for failure: "Ok"
    // goes to 5, the error to 6.
    EXPECT_EQ(messageAnswer(5, 6, nlohmann::json("Ok")),
              R"(window.__SHELL_INTERNALS__.runCallback(5, "Ok"))");
    EXPECT_EQ(messageAnswer(5, 6, fail("no")),
              R"(window.__SHELL_INTERNALS__.runCallback(6, "no"))");
}

}  // namespace
}  // namespace velmora::bridge
