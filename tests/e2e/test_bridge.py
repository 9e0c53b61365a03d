"""The page bridge in the real window: refusals, the transports, the key, the
page's alert, confirm and new-window links, and the local page."""
import os
import time

from bridge_pages import bridge_page
from conftest import BUILD, PATIENCE, PLATFORM_ORIGIN

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ACL = "Command {} not allowed by ACL"
# Any wrong key is as wrong as one that differs in one character: the page
# never learns the real one, and the check compares exact text.
WRONG_KEY = "0123456789abcdefghij"


def run_page(launch, platform, body, head="", page="result", timeout=PATIENCE, **kwargs):
    platform.serve_page("/", bridge_page(body, head))
    shell = launch(**kwargs)
    shell.wait_window()
    report = platform.wait_report(lambda r: r.get("page") == page or "crash" in r, timeout=timeout)
    assert "crash" not in report, report
    return shell, report


def test_every_call_is_refused_with_the_acl_text_or_not_found(launch, platform):
    _, r = run_page(launch, platform, """
    const warnings = [];
    const warn = console.warn;
    console.warn = (...args) => { warnings.push(args.join(" ")); warn(...args); };
    const calls = {};
    for (const cmd of ["plugin:dialog|message", "plugin:opener|open_url", "plugin:nonexistent|thing",
                       "plugin:dialog", "open_url", "qualquer coisa"]) {
      calls[cmd] = await settle(invoke(cmd, {message: "x", url: "https://example.com/"}));
    }
    calls.print = await settle(window.print());
    calls.channel = await settle(invoke("plugin:__SHELL_CHANNEL__|fetch"));
    calls.channelWithId = await settle(invoke("plugin:__SHELL_CHANNEL__|fetch", {},
                                              {headers: {"Shell-Channel-Id": "7"}}));
    report({page: "result", calls, warnings});
    """)
    calls = r["calls"]
    for cmd in ["plugin:dialog|message", "plugin:opener|open_url", "plugin:nonexistent|thing",
                "plugin:dialog"]:
        assert calls[cmd] == {"err": ACL.format(cmd)}
    assert calls["open_url"] == {"err": "Command open_url not found"}
    assert calls["qualquer coisa"] == {"err": "Command qualquer coisa not found"}
    assert calls["print"] == {"err": ACL.format("plugin:webview|print")}
    assert calls["channel"] == {"err": "missing channel id header"}
    assert calls["channelWithId"] == {"err": "data not found"}
    # The scheme transport answered all of them: nothing fell back.
    assert r["warnings"] == []


def test_the_local_page_is_refused_too_and_served_with_its_headers(launch, platform):
    platform.serve_page("/", bridge_page("""
    location.href = "app://localhost/bridge-probe.html?cmd=" + encodeURIComponent("plugin:dialog|message");
    """))
    shell = launch()
    shell.wait_window()
    r = platform.wait_report(lambda r: r.get("page") == "local-probe")
    assert r["origin"] == "app://localhost"
    assert r["call"] == {"err": ACL.format("plugin:dialog|message")}
    with open(os.path.join(BUILD, "generated", "splash", "index.html"), "rb") as f:
        page = f.read().decode()
    for path, served in r["served"].items():
        assert served["status"] == 200, path
        assert served["text"] == page, path
        headers = dict(served["headers"])
        assert headers["content-type"] == "text/html", path
        assert headers["access-control-allow-origin"] == "app://localhost", path
        assert "content-security-policy" not in headers, path


def test_the_local_page_replaces_itself_and_leaves_no_history_entry(launch, platform):
    platform.serve_page("/", bridge_page("""
    if (!sessionStorage.getItem("went")) {
      sessionStorage.setItem("went", "1");
      // After the load, so that this navigation adds an entry of its own.
      if (document.readyState !== "complete") await new Promise((r) => addEventListener("load", r));
      setTimeout(() => { location.href = "app://localhost/"; }, 0);
    } else {
      report({page: "result", history: history.length, href: location.href});
    }
    """))
    shell = launch()
    shell.wait_window()
    r = platform.wait_report(lambda r: r.get("page") == "result")
    # "/" then the local page, which the platform replaced: two entries, not three.
    assert r["history"] == 2
    assert r["href"] == PLATFORM_ORIGIN.rstrip("/") + "/"


def test_a_wrong_key_gets_no_answer_on_either_transport(launch, platform):
    shell, r = run_page(launch, platform, f"""
    const scheme = fetch("ipc://localhost/" + encodeURIComponent("plugin:dialog|message"), {{
        method: "POST", body: "{{}}",
        headers: {{"Content-Type": "application/json", "Shell-Callback": "1", "Shell-Error": "2",
                  "Shell-Invoke-Key": "{WRONG_KEY}"}}}});
    let ran = false;
    const id = window.__SHELL_INTERNALS__.transformCallback(() => {{ ran = true; }});
    const err = window.__SHELL_INTERNALS__.transformCallback(() => {{ ran = true; }});
    window.ipc.postMessage(JSON.stringify({{cmd: "plugin:dialog|message", callback: id, error: err,
        payload: {{}}, options: {{}}, __SHELL_INVOKE_KEY__: "{WRONG_KEY}"}}));
    const schemeState = await never(scheme, 3000);
    // The shell still answers a proper call afterwards.
    const after = await settle(invoke("nada"));
    report({{page: "result", schemeState, messageAnswered: ran, after}});
    """)
    assert r["schemeState"] == "pending"
    assert r["messageAnswered"] is False
    assert r["after"] == {"err": "Command nada not found"}
    lines = [line for line in shell.stderr().splitlines() if "invoke key" in line]
    assert len(lines) == 2, shell.stderr()
    assert all(WRONG_KEY not in line for line in lines)


def test_calls_made_before_the_dispatcher_exists_are_sent_in_order(launch, platform):
    # The injected dispatcher always exists before any page script, so the
    # queue is exercised in a frame that has only the core script.
    with open(os.path.join(SOURCE, "src", "bridge", "js", "core.js")) as f:
        core = f.read()
    frame = ("<script>window.__SHELL_INTERNALS__ = {};</script><script>" + core + "</script>"
             "<script>for (const cmd of ['a', 'b', 'c']) window.__SHELL_INTERNALS__.invoke(cmd, {n: cmd});"
             "window.queuedAt = performance.now();</script>")
    platform.serve_page("/frame", frame)
    _, r = run_page(launch, platform, """
    const iframe = document.createElement("iframe");
    iframe.src = "/frame";
    await new Promise((resolve) => { iframe.onload = resolve; document.body.appendChild(iframe); });
    const inner = iframe.contentWindow;
    const sent = [];
    await new Promise((resolve) => setTimeout(resolve, 120));
    const beforeDispatcher = sent.length;
    Object.defineProperty(inner.__SHELL_INTERNALS__, "ipc", {value: (m) => sent.push([m.cmd, m.payload.n])});
    await new Promise((resolve) => setTimeout(resolve, 200));
    report({page: "result", beforeDispatcher, sent});
    """)
    assert r["beforeDispatcher"] == 0
    assert r["sent"] == [["a", "a"], ["b", "b"], ["c", "c"]]


def test_a_failed_scheme_request_switches_the_page_to_messages_for_good(launch, platform):
    # The page's own content policy blocks the ipc scheme for fetch; messages
    # to the native handler are not subject to it.
    blocked = {"Content-Security-Policy": "connect-src 'self'"}
    platform.serve_page("/", bridge_page("""
    const warnings = [];
    const warn = console.warn;
    console.warn = (...args) => { warnings.push(args.join(" ")); warn(...args); };
    let violations = 0;
    document.addEventListener("securitypolicyviolation", (e) => {
      if (String(e.blockedURI).startsWith("ipc")) violations++;
    });
    const answers = [];
    for (const cmd of ["plugin:dialog|message", "plugin:opener|open_url", "nada"]) {
      answers.push(await settle(invoke(cmd)));
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
    report({page: "result", answers, violations, warnings});
    """), headers=blocked)
    shell = launch()
    shell.wait_window()
    r = platform.wait_report(lambda r: r.get("page") == "result" or "crash" in r)
    assert r["answers"] == [{"err": ACL.format("plugin:dialog|message")},
                            {"err": ACL.format("plugin:opener|open_url")},
                            {"err": "Command nada not found"}]
    assert r["violations"] == 1
    assert len(r["warnings"]) == 1 and "postMessage" in r["warnings"][0]


def test_alert_returns_at_once_and_confirm_rejects_with_the_acl_text(launch, platform, display):
    shell, r = run_page(launch, platform, """
    const before = performance.now();
    const returned = alert("olá");
    const alertMs = performance.now() - before;
    const confirmed = await settle(confirm("tem certeza?"));
    const missing = await settle((async () => confirm())());
    let alertWithout = null;
    try { alert(); } catch (e) { alertWithout = e.name; }
    report({page: "result", returned: returned === undefined, alertMs, confirmed, missing, alertWithout});
    """)
    # A dialog would hold alert until someone answered it, and nobody does
    # here: any bound far below the suite's time-outs tells the two apart.
    assert r["returned"] and r["alertMs"] < 2000
    assert r["confirmed"] == {"err": ACL.format("plugin:dialog|message")}
    assert r["missing"]["err"].startswith("TypeError")
    assert r["alertWithout"] == "TypeError"
    time.sleep(1.0)
    assert len(display.find_windows("Velmora FT", pid=shell.proc.pid)) == 1


def test_a_new_window_link_is_intercepted_and_does_nothing(launch, platform, display):
    shell, r = run_page(launch, platform, """
    document.body.insertAdjacentHTML("beforeend",
      '<a id="l" href="https://example.com/x" target="_blank" style="font-size:80px">link</a>');
    const link = document.getElementById("l");
    let prevented = null;
    link.addEventListener("click", (e) => setTimeout(() => { prevented = e.defaultPrevented; }, 0));
    const box = link.getBoundingClientRect();
    report({page: "result", x: box.left + box.width / 2, y: box.top + box.height / 2});
    await new Promise((resolve) => { link.addEventListener("click", () => setTimeout(resolve, 500)); });
    report({page: "clicked", prevented, href: location.href});
    """)
    win = shell.window
    display.xdotool("mousemove", "--window", str(win), str(int(r["x"])), str(int(r["y"])))
    display.xdotool("click", "1")
    clicked = platform.wait_report(lambda r: r.get("page") == "clicked")
    assert clicked["prevented"] is True
    assert clicked["href"] == PLATFORM_ORIGIN.rstrip("/") + "/"
    time.sleep(0.5)
    assert shell.opened() == []
    assert len(display.find_windows("Velmora FT", pid=shell.proc.pid)) == 1


def test_bad_requests_get_the_error_answer_and_the_shell_keeps_serving(launch, platform):
    shell, r = run_page(launch, platform, """
    const url = "ipc://localhost/" + encodeURIComponent("plugin:dialog|message");
    const base = {"Content-Type": "application/json", "Shell-Callback": "1", "Shell-Error": "2",
                  "Shell-Invoke-Key": "x"};
    const cases = {
      get: [url, {method: "GET"}],
      noCallback: [url, {method: "POST", body: "{}", headers: {...base, "Shell-Callback": undefined}}],
      badCallback: [url, {method: "POST", body: "{}", headers: {...base, "Shell-Callback": "-1"}}],
      badType: [url, {method: "POST", body: "{}", headers: {...base, "Content-Type": "text/xml"}}],
      badJson: [url, {method: "POST", body: "{\\"a\\":", headers: base}],
      huge: [url, {method: "POST", body: new Uint8Array(65 * 1024 * 1024), headers: base}],
    };
    const answers = {};
    for (const [name, [target, init]] of Object.entries(cases)) {
      if (init.headers) init.headers = Object.fromEntries(Object.entries(init.headers).filter(([, v]) => v !== undefined));
      answers[name] = await fetch(target, init).then(
          async (res) => ({status: res.status, text: await res.text()}), (e) => ({failed: String(e)}));
    }
    const consoleErrors = [];
    const error = console.error;
    console.error = (...args) => { consoleErrors.push(args.join(" ")); error(...args); };
    window.ipc.postMessage("isto não é JSON");
    window.ipc.postMessage(JSON.stringify({cmd: 1}));
    const after = await settle(invoke("plugin:dialog|message"));
    await new Promise((resolve) => setTimeout(resolve, 300));
    report({page: "result", answers, after, consoleErrors});
    """)
    a = r["answers"]
    assert a["get"] == {"status": 405, "text": "only POST and OPTIONS are allowed"}
    assert a["noCallback"] == {"status": 500, "text": "missing Shell-Callback header"}
    assert a["badCallback"]["status"] == 500 and "numeric string" in a["badCallback"]["text"]
    assert a["badType"] == {"status": 500, "text": "content type text/xml is not implemented"}
    assert a["badJson"]["status"] == 500 and "parse error" in a["badJson"]["text"]
    assert a["huge"].get("status") == 413, a["huge"]
    assert r["after"] == {"err": ACL.format("plugin:dialog|message")}
    # Each malformed message is one console error in the page, and nothing
    # else; they are read in parallel, so in either order.
    errors = sorted(r["consoleErrors"])
    assert len(errors) == 2
    assert "parse error" in errors[0]
    assert errors[1] == "invalid type for `cmd`: expected a string"
    assert shell.proc.poll() is None
