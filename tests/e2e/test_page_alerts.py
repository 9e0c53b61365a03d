"""The platform's price alerts reach the trader: its notifications go to the
desktop's notification service under the shell's name and icon, a click on
one brings the window forward and reaches the page, frames of other origins
get no permission, and the platform's pages play sound without a click."""
import json
import os
import signal
import subprocess

import pytest

from conftest import IDENTIFIER, UPDATE_PORT, wait_for

# Another origin (another port) that the view may still show, in a frame.
FRAME_URL = f"http://localhost:{UPDATE_PORT}/quadro"

PLATFORM_PAGE = """<!doctype html><meta charset="utf-8"><title>alertas</title>
<iframe src="%(frame)s"></iframe>
<script>
  const report = (value) => fetch("/report", {method: "POST", body: JSON.stringify(value)});
  report({ev: "permission", permission: Notification.permission});
  const poll = setInterval(async () => {
    if (await (await fetch("/alert")).text() !== "go") return;
    clearInterval(poll);
    const n = new Notification("Alerta de preço", {body: "PETR4 acima de R$ 40 <já>"});
    n.onclick = () => report({ev: "clicked"});
    report({ev: "shown"});
  }, 200);
</script>""" % {"frame": FRAME_URL}

FRAME_PAGE = """<!doctype html><meta charset="utf-8"><script>
  const report = (value) => fetch("http://localhost:%(port)s/report",
      {method: "POST", body: JSON.stringify(value)});
  report({ev: "frame-permission", permission: Notification.permission});
  Notification.requestPermission().then((answer) => {
    new Notification("Do quadro", {body: "outra origem"});
    report({ev: "frame-asked", answer});
  });
</script>"""


@pytest.fixture
def notifications(display, home):
    """A recording notification service on the test display's session bus."""
    record = os.path.join(home, "notifications.jsonl")
    recorder = subprocess.Popen(
        [os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "notification-recorder"),
         record], env={**os.environ, **display.env}, stdout=subprocess.PIPE, text=True)
    assert recorder.stdout.readline().strip() == "ready"

    def calls():
        if not os.path.exists(record):
            return []
        with open(record) as f:
            return [json.loads(line) for line in f if line.strip()]

    recorder.calls = calls
    yield recorder
    recorder.terminate()
    recorder.wait(30)


def test_a_platform_alert_reaches_the_desktop_and_a_click_brings_the_window_back(
        launch, platform, update_server, display, notifications):
    platform.serve_page("/", PLATFORM_PAGE)
    platform.routes["/alert"] = (200, {"Content-Type": "text/plain"}, b"not yet")
    update_server.serve_page("/quadro", FRAME_PAGE % {"port": platform.port})
    shell = launch()
    win = shell.wait_window()
    # Granted from the first load, with no question; a frame of another
    # origin is refused, asking or not.
    assert platform.wait_report(lambda r: r.get("ev") == "permission")["permission"] == "granted"
    assert platform.wait_report(
        lambda r: r.get("ev") == "frame-permission")["permission"] != "granted"
    assert platform.wait_report(lambda r: r.get("ev") == "frame-asked")["answer"] == "denied"

    # The alert comes while the window is minimised.
    display.xdotool("windowminimize", "--sync", str(win))
    platform.routes["/alert"] = (200, {"Content-Type": "text/plain"}, b"go")
    platform.wait_report(lambda r: r.get("ev") == "shown")
    shown = wait_for(lambda: [c for c in notifications.calls() if c["call"] == "Notify"],
                     what="the notification on the bus")
    assert len(shown) == 1
    assert shown[0]["app_name"] == "Velmora FT"
    assert shown[0]["app_icon"] == IDENTIFIER
    assert shown[0]["hints"]["desktop-entry"] == IDENTIFIER
    assert (shown[0]["summary"], shown[0]["body"]) == ("Alerta de preço",
                                                      "PETR4 acima de R$ 40 <já>")
    assert "default" in shown[0]["actions"]
    wait_for(lambda: "_NET_WM_STATE_DEMANDS_ATTENTION" in display.wm_state(win),
             what="the window to ask for attention")

    notifications.send_signal(signal.SIGUSR1)
    platform.wait_report(lambda r: r.get("ev") == "clicked")
    wait_for(lambda: display.xdotool("getactivewindow", check=False) == str(win),
             what="the window to have the focus")
    wait_for(lambda: "_NET_WM_STATE_DEMANDS_ATTENTION" not in display.wm_state(win),
             what="the request for attention to end")
    assert [c["summary"] for c in notifications.calls() if c["call"] == "Notify"] == \
        ["Alerta de preço"]


SOUND_PAGE = """<!doctype html><meta charset="utf-8"><title>som</title><script>
  const load = Math.random();
  const ctx = new AudioContext();
  const report = () => fetch("/report", {method: "POST",
      body: JSON.stringify({ev: "audio", load, state: ctx.state})});
  ctx.onstatechange = report;
  report();
</script>"""


def test_the_platforms_page_plays_sound_without_a_click_after_a_reload_too(launch, platform):
    platform.serve_page("/", SOUND_PAGE)
    shell = launch()
    shell.wait_window()
    first = platform.wait_report(lambda r: r.get("ev") == "audio" and r["state"] == "running")
    shell.key("F5")
    platform.wait_report(lambda r: r.get("ev") == "audio" and r["state"] == "running" and
                         r["load"] != first["load"])
