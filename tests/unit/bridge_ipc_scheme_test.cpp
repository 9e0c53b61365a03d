#include <gtest/gtest.h>

#include "bridge/ipc_message.hpp"
#include "bridge/ipc_scheme.hpp"

namespace velmora::bridge {
namespace {

using Headers = std::map<std::string, std::string>;

// Builds a request that would be accepted as it stands, then applies the changes by header name.
// The value "<absent>" removes a header, which is a different case from an empty one:
// {"shell-callback", ""} keeps the header and is refused as not numeric, not as missing. Names are
// given in lower case, and the map is case-sensitive.
shell::SchemeRequest post(Headers changes, std::string body = "{}",
                          std::string url = "ipc://localhost/plugin%3Adialog%7Cmessage") {
    Headers headers = {{"content-type", "application/json"},
                       {"shell-callback", "11"},
                       {"shell-error", "12"},
                       {"shell-invoke-key", "k"},
                       {"origin", "http://localhost:47831"}};
    for (auto& [name, value] : changes) {
        if (value == "<absent>") {
            headers.erase(name);
        } else {
            headers[name] = value;
        }
    }
    return {"POST", std::move(url), std::move(headers), std::move(body)};
}

struct Refusal {
    const char* name;
    shell::SchemeRequest request;
    int status;
    std::string body;  // exact, or a prefix when it ends with "…"
};

TEST(IpcScheme, AnswersMethodsAndMalformedRequestsAtOnce) {
    // The GET and PUT rows carry no headers yet expect 405, so the method has to be judged before
    // any header is looked for. 4294967296 is 2 to the power of 32, one more than an unsigned
    // 32-bit id can hold. "1\xff" must be reported as not being text, so that check comes before
    // the numeric one. The content type is matched in full, which is why a charset parameter is
    // refused.
    const Refusal cases[] = {
        {"get", {"GET", "ipc://localhost/x", {}, ""}, 405, "only POST and OPTIONS are allowed"},
        {"put", {"PUT", "ipc://localhost/x", {}, "{}"}, 405, "only POST and OPTIONS are allowed"},
        {"no callback", post({{"shell-callback", "<absent>"}}), 500,
         "missing Shell-Callback header"},
        {"no error", post({{"shell-error", "<absent>"}}), 500, "missing Shell-Error header"},
        {"no key", post({{"shell-invoke-key", "<absent>"}}), 500,
         "missing Shell-Invoke-Key header"},
        {"no origin", post({{"origin", "<absent>"}}), 500, "missing Origin header"},
        {"origin not a URL", post({{"origin", "null"}}), 500,
         "Origin header is not a valid URL: …"},
        {"negative id", post({{"shell-callback", "-1"}}), 500,
         "Shell-Callback header value must be a numeric string"},
        {"id too large", post({{"shell-error", "4294967296"}}), 500,
         "Shell-Error header value must be a numeric string"},
        {"empty id", post({{"shell-callback", ""}}), 500,
         "Shell-Callback header value must be a numeric string"},
        {"id with spaces", post({{"shell-callback", " 1"}}), 500,
         "Shell-Callback header value must be a numeric string"},
        {"id not text", post({{"shell-callback", "1\xff"}}), 500,
         "Shell-Callback header value must be a string"},
        {"other type", post({{"content-type", "text/plain"}}), 500,
         "content type text/plain is not implemented"},
        {"type with charset", post({{"content-type", "application/json; charset=utf-8"}}), 500,
         "content type application/json; charset=utf-8 is not implemented"},
        {"broken JSON", post({}, "{\"a\":"), 500, "[json.exception.parse_error.101] …"},
        {"JSON not UTF-8", post({}, "\"\xff\""), 500, "[json.exception.parse_error.101] …"},
    };
    for (const auto& c : cases) {
        auto outcome = readSchemeRequest(c.request);
        auto* response = std::get_if<shell::SchemeResponse>(&outcome);
        // A null pointer means the request was accepted as a call. The assertion ends the test
        // here, before the pointer is used.
        ASSERT_NE(response, nullptr) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        if (c.body.ends_with("…")) {
            // The ellipsis takes three bytes in UTF-8, hence the 3. Only the start is compared in
            // these rows because the rest is detail from the parser.
            EXPECT_TRUE(response->body.starts_with(c.body.substr(0, c.body.size() - 3)))
                << c.name << ": " << response->body;
        } else {
            EXPECT_EQ(response->body, c.body) << c.name;
        }
        // The page must be able to read the text, so the answer passes CORS.
        EXPECT_EQ(response->headers,
                  (decltype(response->headers){{"Content-Type", "text/plain"},
                                               {"Access-Control-Allow-Origin", "*"}}))
            << c.name;
    }
}

TEST(IpcScheme, AnswersAPreflightWithOkAndNoBody) {
    // No headers are given, so a preflight must be answered before the checks that a POST goes
    // through.
    auto outcome = readSchemeRequest({"OPTIONS", "ipc://localhost/x", {}, ""});
    auto& response = std::get<shell::SchemeResponse>(outcome);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
}

TEST(IpcScheme, ReadsACallFromAWellFormedPost) {
    // The command is the decoded path without its leading slash. "%3A" becomes a colon, "%7C" a
    // bar, "%20" a space, and the three bytes E2 9C 93 form U+2713. The lone "%ff" cannot be
    // decoded as UTF-8 and turns into U+FFFD instead of failing the call, and the query is
    // dropped.
    auto outcome =
        readSchemeRequest(post({{"shell-channel-id", "3"}}, R"({"message":"olá"})",
                               "ipc://localhost/plugin%3Adialog%7Cmessage%20%E2%9C%93%ff?ignored"));
    auto& call = std::get<BridgeCall>(outcome);
    EXPECT_EQ(call.cmd, "plugin:dialog|message \u2713\uFFFD");
    EXPECT_EQ(call.callback, 11u);
    EXPECT_EQ(call.error, 12u);
    EXPECT_EQ(call.key, "k");
    // The origin went in without a final slash; it comes back in the normal form of a URL, whose
    // empty path is written as "/".
    EXPECT_EQ(call.callerUrl, "http://localhost:47831/");
    EXPECT_EQ(call.payload, nlohmann::json({{"message", "olá"}}));
    EXPECT_EQ(call.headers.at("shell-channel-id"), "3");
}

TEST(IpcScheme, ReadsBodiesByContentType) {
    auto payload = [](Headers headers, std::string body) {
        return std::get<BridgeCall>(readSchemeRequest(post(std::move(headers), std::move(body))))
            .payload;
    };
    // An empty JSON body counts as no arguments and gives an empty object, although the parser
    // would reject empty text.
    EXPECT_EQ(payload({}, ""), nlohmann::json::object());
    EXPECT_EQ(payload({}, "[1,2]"), nlohmann::json::array({1, 2}));
    // The length is passed explicitly because the first byte is zero and would otherwise end the
    // string at once.
    auto raw = payload({{"content-type", "application/octet-stream"}}, std::string("\0\xff", 2));
    ASSERT_TRUE(raw.is_binary());
    EXPECT_EQ(raw.get_binary(), (std::vector<std::uint8_t>{0, 255}));
    // Without a content type the body is kept as raw bytes, even when it would parse as JSON.
    EXPECT_TRUE(payload({{"content-type", "<absent>"}}, "{}").is_binary());
}

TEST(IpcScheme, SurvivesDeeplyNestedJson) {
    // This makes 1,048,576 nested arrays. Code that recursed once per level, when parsing or when
    // destroying the value, would run out of stack.
    std::string body(1 << 20, '[');
    body += std::string(1 << 20, ']');
    auto outcome = readSchemeRequest(post({}, body));
    EXPECT_TRUE(std::holds_alternative<BridgeCall>(outcome));
}

TEST(IpcMessage, ReadsTheSixMembers) {
    // 4294967295 is the largest id that fits in 32 bits. The header goes in as "Shell-Channel-Id"
    // and is looked up below in lower case, so names are folded on reading.
    auto call = readIpcMessage(R"({"cmd":"plugin:a|b","callback":1,"error":4294967295,
        "options":{"headers":{"Shell-Channel-Id":"9"},"customProtocolIpcBlocked":true},
        "payload":[1,2],"__SHELL_INVOKE_KEY__":"k"})");
    ASSERT_TRUE(call) << call.error().message;
    EXPECT_EQ(call->cmd, "plugin:a|b");
    EXPECT_EQ(call->callback, 1u);
    EXPECT_EQ(call->error, 4294967295u);
    EXPECT_EQ(call->key, "k");
    EXPECT_EQ(call->payload, nlohmann::json::array({1, 2}));
    EXPECT_EQ(call->headers.at("shell-channel-id"), "9");
    // With options and payload left out the message is still valid, and the payload defaults to an
    // empty object.
    EXPECT_EQ(
        readIpcMessage(R"({"cmd":"x","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k"})")->payload,
        nlohmann::json::object());
}

TEST(IpcMessage, RefusesMalformedMessagesWithTheReadersText) {
    // Each row spoils one thing. "[]" is valid JSON and fails only for not being an object; -1 and
    // 4294967296 lie just outside the range of an id on either side. Expected texts are prefixes,
    // since the parser's own message goes on with a position.
    const std::pair<const char*, const char*> cases[] = {
        {"not json", "[json.exception.parse_error"},
        {"[]", "invalid type: expected a message object"},
        {R"({"callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k"})", "missing field `cmd`"},
        {R"({"cmd":3,"callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k"})",
         "invalid type for `cmd`"},
        {R"({"cmd":"x","callback":-1,"error":2,"__SHELL_INVOKE_KEY__":"k"})",
         "invalid type for `callback`"},
        {R"({"cmd":"x","callback":1,"error":4294967296,"__SHELL_INVOKE_KEY__":"k"})",
         "invalid type for `error`"},
        {R"({"cmd":"x","callback":1,"error":2})", "missing field `__SHELL_INVOKE_KEY__`"},
        {R"({"cmd":"x","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k","options":{"headers":{"a":1}}})",
         "invalid type for header `a`"},
    };
    for (auto [text, expected] : cases) {
        auto call = readIpcMessage(text);
        ASSERT_FALSE(call) << text;
        EXPECT_TRUE(call.error().message.starts_with(expected)) << call.error().message;
    }
}

TEST(IpcMessage, WritesTheParserMessageToTheConsoleAsAJsonString) {
    // The quotes inside the message gain a backslash, so they cannot end the string literal in the
    // generated script.
    EXPECT_EQ(consoleErrorScript("bad \"x\"</script>"), R"(console.error("bad \"x\"</script>"))");
}

}  // namespace
}  // namespace velmora::bridge
