"""Refused bridge calls per second from a real page, over the scheme and the
message transport, against fetch round trips to a loopback HTTP server made
from the same page in the same run. Rounds are interleaved, so a busy machine
slows every contender alike."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
import chart  # noqa: E402
import report  # noqa: E402
from fixture_server import FixtureServer  # noqa: E402
from x11 import Display  # noqa: E402

BUILD = os.path.abspath(os.environ.get("VELMORA_BUILD_DIR") or os.path.join(HERE, "..", "..", "build", "test"))
CALLS = int(os.environ.get("BENCH_CALLS", "300"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "7"))


def origin():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("VELMORA_PLATFORM_ORIGIN:"):
                return line.split("=", 1)[1].strip()
    raise SystemExit("no VELMORA_PLATFORM_ORIGIN in the build's cache")


PAGE = """<!doctype html><meta charset="utf-8"><script>
const CALLS = %(calls)d, ROUNDS = %(rounds)d, LABEL = %(label)s, NEXT = %(next)s;
const invoke = window.__SHELL_INTERNALS__.invoke;
async function bridge() {
  for (let i = 0; i < CALLS; i++) await invoke("plugin:dialog|message", {message: "x"}).catch(() => {});
}
async function loopback() {
  for (let i = 0; i < CALLS; i++) await (await fetch("/echo", {method: "POST", body: "{}"})).text();
}
async function timed(f) { const t = performance.now(); await f(); return CALLS / ((performance.now() - t) / 1000); }
(async () => {
  await bridge(); await loopback();  // warm up, and settle the transport choice
  const out = {label: LABEL, bridge: [], loopback: []};
  for (let r = 0; r < ROUNDS; r++) {
    out.bridge.push(await timed(bridge));
    out.loopback.push(await timed(loopback));
  }
  await fetch("/report", {method: "POST", body: JSON.stringify(out)});
  if (NEXT) location.href = NEXT;
})();
</script>"""


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True, help="folder for the table and the chart")
    args = ap.parse_args()
    base = origin().rstrip("/")
    port = int(base.rsplit(":", 1)[1])
    server = FixtureServer(port).start()
    display = Display().start()
    home = tempfile.mkdtemp(prefix="velmora-bench-")
    common = {"calls": CALLS, "rounds": ROUNDS}
    server.serve_page("/", PAGE % {**common, "label": '"scheme"', "next": '"/messages"'})
    # The page's content policy blocks the scheme for fetch, so the bridge
    # falls back to the message transport for the rest of the page.
    server.serve_page("/messages", PAGE % {**common, "label": '"message"', "next": "null"},
                      headers={"Content-Security-Policy": "connect-src 'self'"})
    env = {**os.environ, **display.env, "HOME": home, "XDG_CONFIG_HOME": home + "/c",
           "XDG_DATA_HOME": home + "/d", "XDG_CACHE_HOME": home + "/k", "NO_AT_BRIDGE": "1",
           "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
    shell = subprocess.Popen([os.path.join(BUILD, "velmora-desktop")], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        server.wait_report(lambda r: r.get("label") == "message", timeout=600)
    finally:
        shell.terminate()
        shell.wait(10)
        display.stop()
        server.stop()
    lines = [f"bridge round trips, {CALLS} sequential calls x {ROUNDS} interleaved rounds "
             "(median calls/s)"]
    ratios = {}
    for page in server.reports:
        b, l = statistics.median(page["bridge"]), statistics.median(page["loopback"])
        ratios[page["label"] + " transport"] = b / l
        lines.append(f"  {page['label']:>7} transport: {b:8.0f}/s   loopback fetch: {l:8.0f}/s   "
                     f"ratio {b / l:5.2f}")
    report.publish(args.out, "bridge", lines, lambda path: chart.ratio_bars(
        path, f"Bridge calls per second against fetch to loopback "
        f"({CALLS} calls x {ROUNDS} rounds)",
        list(ratios), ["bridge / loopback fetch"],
        {g: {"bridge / loopback fetch": v} for g, v in ratios.items()}, 1.0,
        "1.00: as many calls/s as loopback fetch (higher is faster)", "ratio of median calls/s"))


if __name__ == "__main__":
    main()
