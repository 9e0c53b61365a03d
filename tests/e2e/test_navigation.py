"""The web view stays on the platform: refused URLs go to the opener once,
new windows and downloads open nothing, and the page stays where it was."""
import math
import os
import time

from conftest import PATIENCE, PLATFORM_PORT, wait_for

CONTAINMENT_PAGE = """<!doctype html><meta charset="utf-8">
<a id="foreign" href="https://www.exemplo.com.br/mercado">fora</a>
<a id="loopback" href="http://127.0.0.1:%(port)d/privado">loopback</a>
<a id="mail" href="mailto:suporte@velmoraft.com.br">mail</a>
<a id="phone" href="tel:+551140028922">tel</a>
<a id="download" href="/relatorio.csv" download>baixar</a>
<iframe id="foreign-frame" src="https://quadro.exemplo.com/embutido"></iframe>
<iframe id="about-frame" src="about:blank"></iframe>
<iframe id="data-frame" src="data:text/html,<script>parent.postMessage('data','*')</script>"></iframe>
<script>
const instance = Math.random().toString(36).slice(2);
const report = (what) => fetch("/report", {method: "POST", body: JSON.stringify({instance, ...what})});
const seen = new Set();
addEventListener("message", (e) => seen.add(e.data));
const blob = new Blob(["<script>parent.postMessage('blob','*')<\\/script>"], {type: "text/html"});
const blobFrame = document.createElement("iframe");
blobFrame.src = URL.createObjectURL(blob);
document.body.appendChild(blobFrame);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  await report({step: "loaded"});
  for (const id of ["foreign", "loopback", "mail", "phone", "download"]) {
    document.getElementById(id).click();
    await sleep(400);
  }
  const popup = window.open("https://janela.exemplo.com/nova");
  await sleep(400);
  await sleep(600);
  const aboutLoaded = document.getElementById("about-frame").contentDocument !== null;
  await report({step: "done", popup: popup === null ? "null" : "object", seen: [...seen].sort(),
                aboutLoaded, href: location.href});
})();
</script>"""


def test_refused_urls_go_to_the_opener_once_and_the_page_stays(launch, platform, home):
    platform.serve_page("/", CONTAINMENT_PAGE % {"port": PLATFORM_PORT})
    platform.serve_page("/relatorio.csv", b"a;b\n1;2\n",
                        headers={"Content-Type": "text/csv", "Content-Disposition": "attachment"})
    shell = launch()
    shell.wait_window()
    loaded = platform.wait_report(lambda r: r.get("step") == "loaded")
    done = platform.wait_report(lambda r: r.get("step") == "done")

    assert done["instance"] == loaded["instance"], "the page was reloaded or replaced"
    assert done["href"] == f"http://localhost:{PLATFORM_PORT}/"
    assert platform.paths_requested().count("/") == 1
    # data:, blob: and about:blank frames loaded in place.
    assert done["seen"] == ["blob", "data"]
    assert done["aboutLoaded"] is True
    # window.open got no window.
    assert done["popup"] == "null"

    opened = sorted(args[0] for args in shell.opened())
    assert all(len(args) == 1 for args in shell.opened())
    assert opened == sorted([
        "https://www.exemplo.com.br/mercado",
        f"http://127.0.0.1:{PLATFORM_PORT}/privado",
        "mailto:suporte@velmoraft.com.br",
        "tel:+551140028922",
        "https://quadro.exemplo.com/embutido",
    ])

    # Nothing was downloaded anywhere in the user's home.
    written = [f for _, _, files in os.walk(home) for f in files if f.startswith("relatorio")]
    assert written == []


SCHEMES_PAGE = """<!doctype html><meta charset="utf-8"><script>
const report = (what) => fetch("/report", {method: "POST", body: JSON.stringify(what)});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  await report({step: "loaded", href: location.href});
  for (const href of %(hrefs)s) {
    const a = document.createElement("a");
    a.href = href;
    document.documentElement.appendChild(a);
    a.click();
    await sleep(300);
  }
  await report({step: "done", href: location.href});
})();
</script>"""

REFUSED_SCHEMES = ["file:///etc/passwd", "smb://arquivos.exemplo/publico", "ssh://root@servidor.exemplo",
                   "zoommtg://zoom.us/join?confno=123"]
OPENED_SCHEMES = ["mailto:suporte@velmoraft.com.br", "tel:+551140028922", "https://www.exemplo.com.br/"]


def test_only_web_mail_and_telephone_links_reach_the_opener(launch, platform):
    platform.serve_page("/", SCHEMES_PAGE % {"hrefs": REFUSED_SCHEMES + OPENED_SCHEMES})
    shell = launch()
    shell.wait_window()
    loaded = platform.wait_report(lambda r: r.get("step") == "loaded")
    done = platform.wait_report(lambda r: r.get("step") == "done")
    assert done["href"] == loaded["href"] == f"http://localhost:{PLATFORM_PORT}/"
    # One URL after another on one thread: once the last is opened, anything
    # handed over before it has been too.
    wait_for(lambda: len(shell.opened()) >= len(OPENED_SCHEMES), what="the opened links")
    assert [args for args in shell.opened()] == [[url] for url in OPENED_SCHEMES]
    lines = [line for line in shell.stderr().splitlines() if "is not opened" in line]
    # One line a burst, naming the scheme that began it (the engine itself
    # stops file: from a web page).
    schemes = [url.split(":")[0] + ":" for url in REFUSED_SCHEMES]
    assert lines, shell.stderr()
    for line in lines:
        assert line == (f"navigation: a refused URL of scheme {line.split()[6]} is not opened; "
                        "the desktop gets only http, https, mailto and tel links"), line
        assert line.split()[6] in schemes, line


# Texts the web engine accepts as URLs and reads with a host our reader does
# not see the same way (or cannot read at all). A navigation to any of them
# must be refused before the engine connects: the host it would reach is not
# the one a decision could be taken on.
ENGINE_ONLY_HOSTS = [
    "http://x;y.attacker.example/",
    f"http://localhost;.attacker.example:{PLATFORM_PORT}/",  # the platform's own host first
    "http://x%3By.attacker.example/",                        # the ";" percent-encoded
    "http://x\uff1by.attacker.example/",                     # a full-width ";", mapped to ";"
    "http://x\u037ey.attacker.example/",                     # the Greek question mark, likewise
    "http://[fe80::1%25lo]/",                                # an IPv6 zone id
    f"http://[::1%25lo]:{PLATFORM_PORT}/",
]

STEP_PAGE = """<!doctype html><meta charset="utf-8"><script>
const step = %(step)d, text = %(text)s;
const report = (what) => fetch("/report", {method: "POST", body: JSON.stringify({step, ...what})});
(async () => {
  let engine = null;
  try { engine = new URL(text).href; } catch (e) {}
  await report({event: "loaded"});
  let thrown = null;
  try { location.href = text; } catch (e) { thrown = String(e); }
  // Time for the engine to ask the shell and, had the shell let it, to
  // replace this page; the proxy's record below is what the test trusts.
  await new Promise((r) => setTimeout(r, 1500));
  await report({event: "stayed", engine, thrown, href: location.href});
  location.href = "%(next)s";
})();
</script>"""

FRAMES_PAGE = """<!doctype html><meta charset="utf-8"><script>
const texts = %(texts)s;
const report = (what) => fetch("/report", {method: "POST", body: JSON.stringify(what)});
(async () => {
  // The proxy is in force: a plain fetch to a foreign host goes through it.
  await fetch("http://proxy-check.example/", {mode: "no-cors"}).catch(() => {});
  for (const text of texts) {
    const frame = document.createElement("iframe");
    try { frame.src = text; } catch (e) {}
    document.body.appendChild(frame);
  }
  await new Promise((r) => setTimeout(r, 1500));
  await report({event: "frames", href: location.href});
})();
</script>"""


def test_urls_the_reader_cannot_read_are_refused_in_the_window_and_in_frames(
        launch, platform):
    import json
    from recording_proxy import RecordingProxy

    proxy = RecordingProxy().start()
    try:
        for step, text in enumerate(ENGINE_ONLY_HOSTS):
            following = f"/step/{step + 1}" if step + 1 < len(ENGINE_ONLY_HOSTS) else "/frames"
            platform.serve_page(f"/step/{step}", STEP_PAGE % {
                "step": step, "text": json.dumps(text), "next": following})
        platform.serve_page("/", '<script>location.href = "/step/0"</script>')
        platform.serve_page("/frames", FRAMES_PAGE % {"texts": json.dumps(ENGINE_ONLY_HOSTS)})
        shell = launch(env=proxy.env())
        shell.wait_window()
        try:
            platform.wait_report(lambda r: r.get("event") == "frames")
        except AssertionError:
            raise AssertionError(f"the chain of pages broke; the proxy saw {proxy.seen()}, "
                                 f"the pages said {platform.reports}") from None

        for step, text in enumerate(ENGINE_ONLY_HOSTS):
            stayed = platform.wait_report(
                lambda r, s=step: r.get("event") == "stayed" and r.get("step") == s, timeout=1)
            assert stayed["href"] == f"http://localhost:{PLATFORM_PORT}/step/{step}", text
            # The engine reads the first five with a host of its own.
            if stayed["engine"] is not None:
                assert "attacker.example" in stayed["engine"] or "%" not in stayed["engine"], text
        assert platform.wait_report(lambda r: r.get("event") == "frames")["href"] == \
            f"http://localhost:{PLATFORM_PORT}/frames"
        assert any(t.startswith("http://proxy-check.example/") for t in proxy.seen())
        assert [t for t in proxy.seen() if "attacker" in t or "fe80" in t] == []
        # The opener gets nothing: a text that cannot be judged is not handed on.
        assert [args for args in shell.opened() if "attacker" in args[0]] == []
    finally:
        proxy.stop()


FLOOD_PAGE = """<!doctype html><meta charset="utf-8">
<input id="field" autofocus>
<iframe srcdoc="<script>let i = 0; setInterval(() => {
  try { top.location = 'https://flood.example/' + i++; } catch (e) {}
  if (i === 1) parent.postMessage('flooding', '*'); }, 10)</script>"></iframe>
<script>
const report = (what) => fetch("/report", {method: "POST", body: JSON.stringify(what)});
let flooding, started, calm = false;
// The frame floods first: a navigation of the page would stop a frame that
// is still loading, and the frame's URLs would never be tried.
addEventListener("message", () => {
  flooding = setInterval(() => { location = "https://x.example/"; }, 10);
  started = performance.now();
  setTimeout(calmDown, 100000);
  report({event: "flooding"});
}, {once: true});
// The flood lasts at least 5 s, and until the keys typed during it have
// arrived however slow the machine (at most 100 s, where the test has failed).
const calmDown = () => {
  if (calm) return;
  calm = true;
  clearInterval(flooding);
  document.querySelector("iframe").remove();
  report({event: "calm", lasted: performance.now() - started});
  // Then a person's clicks, now and then, as long as the page is open.
  let n = 0;
  setInterval(() => {
    const link = document.createElement("a");
    link.href = "https://pessoa.example/clique?n=" + n++;
    document.body.appendChild(link);
    link.click();
  }, 1500);
};
document.getElementById("field").addEventListener("input", (e) => {
  report({event: "typed", value: e.target.value, flooding: !calm});
  if (e.target.value === "abc")
    setTimeout(calmDown, Math.max(0, 5000 - (performance.now() - started)));
});
</script>"""


def _threads(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))


def test_a_page_that_loops_refused_navigations_opens_a_bounded_few_and_stays_responsive(
        launch, platform):
    platform.serve_page("/", FLOOD_PAGE)
    shell = launch()
    shell.wait_window()
    platform.wait_report(lambda r: r.get("event") == "flooding")
    baseline = _threads(shell.proc.pid)
    # Typed while the page floods: the window answers at once.
    shell.key("a", "b", "c")
    peak = baseline
    deadline = time.monotonic() + PATIENCE
    while not any(r.get("event") == "calm" for r in platform.reports) \
            and time.monotonic() < deadline:
        peak = max(peak, _threads(shell.proc.pid))
        time.sleep(0.1)
    calm = platform.wait_report(lambda r: r.get("event") == "calm")
    typed = platform.wait_report(lambda r: r.get("event") == "typed" and r["value"] == "abc")
    assert typed["flooding"], "the keys arrived only once the flood had stopped"
    assert peak <= baseline + 3, f"threads grew from {baseline} to {peak}"

    # A person's click after the flood is opened; the queue is in order, so
    # everything let through before it has been opened by then.
    wait_for(lambda: any(a[0].startswith("https://pessoa.example/") for a in shell.opened()))
    opened = [a[0] for a in shell.opened() if not a[0].startswith("https://pessoa.example/")]
    # The page's loop on one URL opens it once at most: whether it wins one
    # of a second's five places from the frame's URLs is the engine's order
    # (the unit tests show a crowded-out loop is still opened once).
    assert opened.count("https://x.example/") <= 1, opened
    # At most five a second while the flood lasted, the frame's among them,
    # and at most one line a second about it. How many navigations the
    # engine gets through to the shell depends on the machine's speed, so the
    # one line per burst is proven in the unit tests, not here.
    seconds = math.ceil(calm["lasted"] / 1000)
    assert any(u.startswith("https://flood.example/") for u in opened), opened
    assert len(opened) <= 5 * (seconds + 1), (seconds, opened)
    assert shell.stderr().count("refused URLs a second") <= seconds, shell.stderr()
