#include "bridge/bridge_scripts.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

namespace velmora::bridge {
namespace {

// The punctuation could be altered by careless escaping or pattern replacement while the scripts
// are rendered; the tests that compare the sent key exactly would show it.
constexpr std::string_view kKey = "Zk9.-:+=^!/*?&<>()[]";

// The injected scripts in JavaScriptCore, the web view's own engine, over a
// window with just enough of a browser: a fetch and a message handler that
// record what the transport sends.
class PageScripts : public ::testing::Test {
  protected:
    PageScripts() : context_(jsc_context_new()) {
        // These must exist before the bridge scripts run. A successful fetch returns a promise
        // that never settles, so no reply is processed and only the sending side is observed.
        // Listeners and timers do nothing, which keeps later events out of the results. Warnings
        // are collected so that tests can count them.
        run(R"(
            var window = globalThis;
            var sent = {fetches: [], messages: []};
            var fetchFails = false;
            window.console = window.console || {log() {}, warn() {}, error() {}};
            window.warnings = [];
            console.warn = (...args) => warnings.push(args.join(" "));
            window.addEventListener = () => {};
            window.setInterval = () => 0;
            window.crypto = {getRandomValues(a) { a[0] = Math.floor(Math.random() * 4294967295); return a; }};
            window.fetch = (url, init) => {
              sent.fetches.push({url, init});
              return fetchFails ? Promise.reject(new TypeError("blocked")) : new Promise(() => {});
            };
            window.webkit = {messageHandlers: {ipc: {postMessage(text) { sent.messages.push(text); }}}};
        )");
        auto scripts = renderBridgeScripts({kKey, "linux", "main", "main"});
        scripts.push_back(dialogPageScript());
        scripts.push_back(openerPageScript());
        for (const auto& script : scripts)
            run(script);
    }
    ~PageScripts() override { g_object_unref(context_); }

    // Returns the result as text, with undefined as an empty string. A script error becomes a test
    // failure and is then cleared, so it is not reported again by the next call. The value and its
    // text belong to the caller and are released here; the exception stays owned by the context
    // and must not be.
    std::string run(const std::string& code) {
        JSCValue* value =
            jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
        if (JSCException* e = jsc_context_get_exception(context_)) {
            ADD_FAILURE() << jsc_exception_report(e) << "\nin: " << code.substr(0, 200);
            jsc_context_clear_exception(context_);
        }
        char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_string(value);
        std::string out = text ? text : "";
        g_free(text);
        g_object_unref(value);
        return out;
    }
    // Takes an expression, not statements. If it yields undefined, run returns an empty string and
    // the parse throws.
    nlohmann::json json(const std::string& expression) {
        return nlohmann::json::parse(run("JSON.stringify(" + expression + ")"));
    }

    JSCContext* context_;
};

TEST_F(PageScripts, TheKeyIsInNoFunctionTextAndNoReachableValue) {
    // Dumping as JSON gives a correctly quoted JavaScript literal. KEY becomes a property of
    // window, which is why the walk below starts from the named globals and not from window
    // itself, where it would find this copy.
    run("var KEY = " + nlohmann::json(std::string(kKey)).dump());
    // Collects every string and function source reachable from those globals. Reading descriptors
    // exposes getters and setters without calling them, "seen" stops the walk on cycles, and Map
    // contents are visited separately because they are not properties. Function.prototype.toString
    // is called directly so that an object's own toString cannot hide the source. Variables held
    // in closures stay out of reach.
    auto found = json(R"js((() => {
        const seen = new Set(), texts = [];
        const walk = (value) => {
          if (value === null || (typeof value !== "object" && typeof value !== "function")) {
            if (typeof value === "string") texts.push(value);
            return;
          }
          if (seen.has(value)) return;
          seen.add(value);
          if (typeof value === "function") texts.push(Function.prototype.toString.call(value));
          for (const name of Object.getOwnPropertyNames(value)) {
            const d = Object.getOwnPropertyDescriptor(value, name);
            walk(d.value); walk(d.get); walk(d.set);
          }
          if (value instanceof Map) for (const [k, v] of value) { walk(k); walk(v); }
          walk(Object.getPrototypeOf(value));
        };
        for (const name of ["__SHELL_INTERNALS__", "__SHELL_EVENT_INTERNALS__", "ipc", "alert",
                            "confirm", "print", "isDesktopShell"]) walk(window[name]);
        return {count: texts.length, hits: texts.filter((t) => t.includes(KEY))};
    })())js");
    // Guards against an empty pass: a walk that found almost nothing would have no hits either.
    EXPECT_GT(found["count"].get<int>(), 20);
    EXPECT_EQ(found["hits"], nlohmann::json::array());
}

TEST_F(PageScripts, DefinesItsGlobalsReadOnly) {
    // A name missing from the internals is listed as well as a writable one, so the empty array
    // also proves that they all exist. A missing window global makes the lookup throw, which run
    // reports.
    auto writable = json(R"((() => {
        const d = (o, n) => Object.getOwnPropertyDescriptor(o, n);
        const i = window.__SHELL_INTERNALS__;
        const names = ["metadata", "__SHELL_PATTERN__", "invoke", "transformCallback", "unregisterCallback",
                       "runCallback", "callbacks", "convertFileSrc", "ipc", "postMessage"];
        const out = names.filter((n) => !d(i, n) || d(i, n).writable);
        for (const n of ["isDesktopShell", "__SHELL_INTERNALS__", "__SHELL_EVENT_INTERNALS__", "alert",
                         "confirm", "print"]) if (d(window, n).writable) out.push(n);
        if (d(i.plugins, "path").writable) out.push("path");
        return out;
    })())");
    EXPECT_EQ(writable, nlohmann::json::array());
    EXPECT_EQ(json("window.__SHELL_INTERNALS__.metadata"),
              nlohmann::json::parse(
                  R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})"));
    // The && passes on its right side only if the object is frozen; otherwise the result would be
    // "false" and not the pattern.
    EXPECT_EQ(run("Object.isFrozen(window.__SHELL_INTERNALS__.__SHELL_PATTERN__) && "
                  "window.__SHELL_INTERNALS__.__SHELL_PATTERN__.pattern"),
              "brownfield");
    EXPECT_EQ(json("window.__SHELL_INTERNALS__.plugins.path"),
              nlohmann::json({{"sep", "/"}, {"delimiter", ":"}}));
    EXPECT_EQ(run("window.__SHELL_INTERNALS__.convertFileSrc('/tmp/a b.png')"),
              "asset://localhost/%2Ftmp%2Fa%20b.png");
    EXPECT_EQ(run("window.isDesktopShell"), "true");
}

TEST_F(PageScripts, SendsCallsOverTheSchemeWithTheKeyAndEncodedPayloads) {
    // The first payload nests values that plain JSON would lose: a typed array, a Map and an
    // object with its own conversion function. The second is binary as a whole and must travel as
    // raw bytes, and the third has no payload.
    run(R"(
        const i = window.__SHELL_INTERNALS__;
        i.invoke("plugin:dialog|message", {bytes: new Uint8Array([1, 2]), map: new Map([["a", 1]]),
                 own: {__SHELL_TO_IPC_KEY__: () => "converted"}}, {headers: {"X-Extra": "1"}});
        i.invoke("plugin:a|b", new Uint8Array([7, 8]).buffer);
        i.invoke("plugin:a|c");
    )");
    // Binary bodies are turned into plain arrays first, because JSON.stringify writes a typed
    // array as an object with index keys.
    auto fetches = json(
        "sent.fetches.map((f) => ({url: f.url, method: f.init.method, headers: f.init.headers, "
        "body: typeof f.init.body === 'string' ? f.init.body : Array.from(f.init.body)}))");
    ASSERT_EQ(fetches.size(), 3u);
    const auto& first = fetches[0];
    EXPECT_EQ(first["url"], "ipc://localhost/plugin%3Adialog%7Cmessage");
    EXPECT_EQ(first["method"], "POST");
    EXPECT_EQ(first["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(first["headers"]["Shell-Invoke-Key"], kKey);
    EXPECT_EQ(first["headers"]["X-Extra"], "1");
    // Both sides are parsed, so the order of the members does not matter.
    EXPECT_EQ(nlohmann::json::parse(first["body"].get<std::string>()),
              nlohmann::json::parse(R"({"bytes":[1,2],"map":{"a":1},"own":"converted"})"));
    EXPECT_EQ(fetches[1]["headers"]["Content-Type"], "application/octet-stream");
    EXPECT_EQ(fetches[1]["body"], nlohmann::json::array({7, 8}));
    EXPECT_EQ(fetches[2]["body"], "{}");
    EXPECT_NE(fetches[0]["headers"]["Shell-Callback"], fetches[0]["headers"]["Shell-Error"]);
}

TEST_F(PageScripts, AFailedSchemeRequestResendsOnMessagesForTheRestOfThePage) {
    // The second call needs its own evaluation. The rejected fetch is handled in a promise job,
    // which runs only after the current script has ended; in one script both calls would still
    // have gone to fetch.
    run(R"(
        fetchFails = true;
        window.__SHELL_INTERNALS__.invoke("plugin:a|first", {n: 1});
    )");
    run("window.__SHELL_INTERNALS__.invoke('plugin:a|second', new Uint8Array([5]))");
    // Only the first call tried the scheme. The second went straight to the message handler.
    EXPECT_EQ(json("sent.fetches.length"), 1);
    auto messages = json("sent.messages.map((m) => JSON.parse(m))");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["cmd"], "plugin:a|first");
    EXPECT_EQ(messages[0]["payload"], nlohmann::json({{"n", 1}}));
    EXPECT_EQ(messages[0]["__SHELL_INVOKE_KEY__"], kKey);
    EXPECT_EQ(messages[0]["options"]["customProtocolIpcBlocked"], true);
    // Messages carry JSON text, so the byte array arrives as a list of numbers here and not as raw
    // bytes.
    EXPECT_EQ(messages[1]["payload"], nlohmann::json::array({5}));
    EXPECT_EQ(messages[1]["options"]["customProtocolIpcBlocked"], true);
    EXPECT_EQ(json("warnings.length"), 1);
}

TEST_F(PageScripts, CallbacksRunOnceAndUnknownIdsAreNoted) {
    // The first id is registered to run once: 1 is delivered, and 2 finds no callback and causes a
    // warning. The other takes 3 and 4 until it is unregistered, so 5 causes the second warning.
    // That leaves 1, 3 and 4 in "got".
    run(R"(
        const i = window.__SHELL_INTERNALS__;
        window.got = [];
        window.once = i.transformCallback((v) => got.push(v), true);
        window.many = i.transformCallback((v) => got.push(v));
        i.runCallback(once, 1); i.runCallback(once, 2); i.runCallback(many, 3); i.runCallback(many, 4);
        i.unregisterCallback(many); i.runCallback(many, 5);
    )");
    EXPECT_EQ(json("got"), nlohmann::json::array({1, 3, 4}));
    EXPECT_EQ(json("warnings.length"), 2);
}

}  // namespace
}  // namespace velmora::bridge
