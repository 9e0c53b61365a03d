"""The window never shows a page that has stopped as if it were live: when the
page's process dies the shell loads the page again (backing off, then a local
page that says the platform stopped), a page that stops answering leads to a
question, and a network process that dies is replaced by WebKit."""
import itertools
import os
import signal
import subprocess
import time

from conftest import PATIENCE, PLATFORM_ORIGIN, wait_for

HUNG_TITLE = "A plataforma não está respondendo"
ACL = "Command plugin:dialog|message not allowed by ACL"
# The background of each load of the live page, so a screenshot tells which
# load the window shows; the stopped page's own background is last.
LOAD_COLOURS = ["#1e3a8a", "#14532d", "#7c2d12", "#581c87", "#0f766e", "#854d0e"]
STOPPED_COLOUR = "#0b0e14"

# Each load reports itself, then what the bridge and the containment do in it,
# then ticks every half second as a page with live prices does.
LIVE_PAGE = """<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;height:100vh;background:%(colour)s;color:#fff">
<h1>Carga %(load)d</h1><p id="tick"></p><a id="foreign" href="https://www.exemplo.com.br/carga-%(load)d">fora</a>
<script>
const load = %(load)d;
const report = (value) => fetch("/report", {method: "POST", body: JSON.stringify({load, ...value})});
addEventListener("load", async () => {
  await report({event: "load"});
  %(after_load)s
});
let tick = 0;
setInterval(() => {
  document.getElementById("tick").textContent = String(++tick);
  if (window.reportTicks) report({event: "tick", tick, cookie: document.cookie});
}, 500);
</script></body></html>"""

CHECK_BRIDGE_AND_CONTAINMENT = """
  const call = await window.__SHELL_INTERNALS__.invoke("plugin:dialog|message", {message: "x"})
      .then((ok) => ({ok}), (err) => ({err: String(err)}));
  await report({event: "bridge", call});
  document.getElementById("foreign").click();
"""
# An endless loop: the page's process stops answering for good.
LOOP_FOREVER = "for (;;) {}"
# A loop that asks the server, synchronously, whether to stop: the page does
# not answer until the test lets it go.
LOOP_UNTIL_RELEASED = """
  for (;;) {
    const xhr = new XMLHttpRequest();
    xhr.open("GET", "/release", false);
    xhr.send();
    if (xhr.responseText === "go") break;
    const until = Date.now() + 200;
    while (Date.now() < until) {}
  }
  await report({event: "resumed"});
"""


def serve_live_page(platform, first_load=""):
    """The live page on the platform origin; `first_load` runs after the first
    load only, so a reload brings back a page that works."""
    loads = itertools.count(1)

    def body(_handler):
        load = next(loads)
        after = first_load if load == 1 else ""
        if load > 1 or not first_load:
            after += CHECK_BRIDGE_AND_CONTAINMENT
        return (LIVE_PAGE % {"colour": LOAD_COLOURS[(load - 1) % len(LOAD_COLOURS)], "load": load,
                             "after_load": after}).encode()

    platform.routes["/"] = (200, {"Content-Type": "text/html; charset=utf-8"}, body)


def wait_load(platform, load, timeout=PATIENCE):
    return platform.wait_report(lambda r: r.get("event") == "load" and r.get("load") == load,
                                timeout=timeout)


def descendants(pid):
    """Every process below `pid`, as {pid: argv[0]}."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        parents[int(entry)] = (ppid, argv0)
    found, frontier = {}, [pid]
    while frontier:
        parent = frontier.pop()
        for child, (ppid, argv0) in parents.items():
            if ppid == parent and child not in found:
                found[child] = argv0
                frontier.append(child)
    return found


def webkit_children(shell, name):
    return [p for p, argv0 in descendants(shell.proc.pid).items() if argv0.endswith(name)]


def kill_all(shell, name):
    """kill -9 of the shell's WebKit processes of this kind, as a crash or
    the out-of-memory killer does; returns their ids."""
    pids = wait_for(lambda: webkit_children(shell, name), what=name)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    wait_for(lambda: not set(pids) & set(webkit_children(shell, name)), what=f"{name} to go")
    return pids


def page_colour(display, shell):
    """The colour of the page near the window's bottom-left corner, as #rrggbb."""
    path = display.screenshot(os.path.join(shell.home, f"shot-{time.monotonic_ns()}.png"),
                              shell.window)
    _, _, _, height = display.geometry(shell.window)
    pixel = subprocess.run(["convert", path, "-format", f"%[pixel:p{{10,{height - 10}}}]", "info:"],
                           capture_output=True, text=True, check=True).stdout.strip()
    channels = pixel[pixel.index("(") + 1:pixel.index(")")].split(",")[:3]
    return "#" + "".join(f"{round(float(c.rstrip('%')) * (2.55 if c.endswith('%') else 1)):02x}"
                         for c in channels)


def recovery_lines(shell):
    return [line for line in shell.stderr().splitlines() if line.startswith("page: ")]


def test_a_killed_page_process_is_replaced_and_the_window_shows_the_new_page(launch, display,
                                                                           platform):
    serve_live_page(platform)
    shell = launch()
    shell.wait_window()
    wait_load(platform, 1)
    wait_for(lambda: page_colour(display, shell) == LOAD_COLOURS[0], what="the first load on screen")

    killed = kill_all(shell, "WebKitWebProcess")
    # The load comes back within 5 s, as the first reload is immediate.
    wait_load(platform, 2, timeout=5)
    wait_for(lambda: page_colour(display, shell) == LOAD_COLOURS[1], what="the new load on screen")
    assert not set(killed) & set(webkit_children(shell, "WebKitWebProcess"))
    assert recovery_lines(shell) == [
        f"page: the page's process crashed or was killed; loading {PLATFORM_ORIGIN}/ again"]

    # The reloaded page has the bridge (which refuses, as before) and the
    # containment (a foreign link goes to the opener).
    bridge = platform.wait_report(lambda r: r.get("event") == "bridge" and r.get("load") == 2)
    assert bridge["call"] == {"err": ACL}
    wait_for(lambda: ["https://www.exemplo.com.br/carga-2"] in shell.opened(),
             what="the foreign link handed to the opener")
    # The single instance still holds: a second launch hands over and ends.
    second = launch()
    assert second.wait_exit() == 0
    assert shell.proc.poll() is None


# Touches 64 MB more ten times a second up to 1.5 GB, past the test build's
# limit of 1 GB (VELMORA_PAGE_MEMORY_LIMIT_MB): a leak, a day's worth fast.
GROW_PAST_THE_LIMIT = """
  window.hoard = [];
  const grow = setInterval(() => {
    const chunk = new Uint8Array(64 << 20);
    chunk.fill(1);
    window.hoard.push(chunk);
    if (window.hoard.length === 24) clearInterval(grow);
  }, 100);
"""


def test_a_page_that_outgrows_its_memory_limit_is_ended_and_loaded_again(launch, display,
                                                                        platform):
    serve_live_page(platform, first_load=GROW_PAST_THE_LIMIT)
    shell = launch()
    shell.wait_window()
    wait_load(platform, 1)
    # The engine looks at the process's memory every 30 s.
    wait_load(platform, 2, timeout=PATIENCE)
    assert recovery_lines(shell)[0] == (
        f"page: the page's process went over its memory limit; loading {PLATFORM_ORIGIN}/ again")
    wait_for(lambda: page_colour(display, shell) == LOAD_COLOURS[1], what="the new load on screen")


def test_three_kills_in_a_row_show_the_stopped_page_whose_button_brings_the_platform_back(
        launch, display, platform):
    serve_live_page(platform)
    shell = launch()
    shell.wait_window()
    wait_load(platform, 1)
    for load in (2, 3):
        kill_all(shell, "WebKitWebProcess")
        wait_load(platform, load)
    kill_all(shell, "WebKitWebProcess")
    wait_for(lambda: page_colour(display, shell) == STOPPED_COLOUR, what="the stopped page")
    lines = recovery_lines(shell)
    assert lines == [
        f"page: the page's process crashed or was killed; loading {PLATFORM_ORIGIN}/ again",
        f"page: the page's process crashed or was killed; loading {PLATFORM_ORIGIN}/ again in 1 s",
        "page: the page's process crashed or was killed; the third time within 5 minutes: "
        "showing the page that says the platform stopped",
    ]
    # Bounded observation window: the shell does not loop on its own.
    time.sleep(3)
    assert not any(r.get("event") == "load" and r.get("load") == 4 for r in platform.reports)

    # The button has the focus: Return presses it, as a click does.
    shell.key("Return")
    wait_load(platform, 4)
    wait_for(lambda: page_colour(display, shell) == LOAD_COLOURS[3], what="the platform on screen")
    assert len(recovery_lines(shell)) == 3


def test_a_page_that_loops_forever_leads_to_the_question_and_reload_brings_it_back(
        launch, display, platform):
    serve_live_page(platform, first_load=LOOP_FOREVER)
    shell = launch()
    shell.wait_window()
    wait_load(platform, 1)
    question = display.wait_window(HUNG_TITLE)
    display.xdotool("windowactivate", "--sync", str(question))
    display.xdotool("key", "--clearmodifiers", "Return")  # "Recarregar", the default
    wait_load(platform, 2)
    wait_for(lambda: page_colour(display, shell) == LOAD_COLOURS[1], what="the page back on screen")
    assert not display.find_windows(HUNG_TITLE)
    assert recovery_lines(shell) == [
        f"page: the page's process was ended to reload the page; loading {PLATFORM_ORIGIN}/ again"]


def test_the_question_closes_when_the_page_answers_again(launch, display, platform):
    serve_live_page(platform, first_load=LOOP_UNTIL_RELEASED)
    platform.routes["/release"] = (200, {"Content-Type": "text/plain"}, b"wait")
    shell = launch()
    shell.wait_window()
    wait_load(platform, 1)
    display.wait_window(HUNG_TITLE)
    platform.routes["/release"] = (200, {"Content-Type": "text/plain"}, b"go")
    platform.wait_report(lambda r: r.get("event") == "resumed")
    wait_for(lambda: not display.find_windows(HUNG_TITLE), what="the question to close")
    # The page went on where it was: no reload, nothing written.
    assert not any(r.get("event") == "load" and r.get("load") == 2 for r in platform.reports)
    assert recovery_lines(shell) == []


def test_after_the_network_process_dies_the_pages_next_fetch_succeeds(launch, display, platform):
    serve_live_page(platform, first_load="""
  document.cookie = "sessao=viva; max-age=3600";
  window.reportTicks = true;
""")
    shell = launch()
    shell.wait_window()
    wait_load(platform, 1)
    platform.wait_report(lambda r: r.get("event") == "tick")
    killed = kill_all(shell, "WebKitNetworkProcess")
    with platform.cond:
        seen = len(platform.reports)
    # The same page (load 1, never reloaded) gets its next fetch through, on a
    # network process WebKit started again, with the session's cookie.
    wait_for(lambda: any(r.get("event") == "tick" and r.get("load") == 1
                         for r in platform.reports[seen:]), what="a fetch after the kill")
    fresh = webkit_children(shell, "WebKitNetworkProcess")
    assert fresh and not set(fresh) & set(killed)
    cookies = [h.get("Cookie") for (method, path, h) in platform.requests if path == "/report"]
    assert cookies[-1] == "sessao=viva"
    assert not any(r.get("event") == "load" and r.get("load") == 2 for r in platform.reports)
    assert recovery_lines(shell) == []


# A prompt holds the page's process until it is answered, for as long as the
# trader takes; then the page loops for good.
PROMPT_THEN_LOOP = """
  const answer = prompt("Quantidade?");
  await report({event: "answered", answer});
  for (;;) {}
"""


def test_a_prompt_left_open_is_no_hang_but_a_loop_after_it_is(launch, display, platform):
    serve_live_page(platform, first_load=PROMPT_THEN_LOOP)
    shell = launch()
    shell.wait_window()
    wait_load(platform, 1)
    # The question came after 13 s here before; 30 s of an open prompt bring
    # none. (The span is what is checked, not a wait for some state.)
    time.sleep(30)
    assert not display.find_windows(HUNG_TITLE)
    shell.key("7", "Return")
    assert platform.wait_report(lambda r: r.get("event") == "answered")["answer"] == "7"
    display.wait_window(HUNG_TITLE)
    assert not any(r.get("event") == "load" and r.get("load") == 2 for r in platform.reports)
