"""The shell on a real Wayland compositor (mutter, headless): its size and
minimum, raising with a launcher's activation token, the window state, the
update prompt, containment of a link, Ctrl+Q, the reload and zoom keys and
the end of a session. Windows are looked at the way a user sees them
(screenshots of the output) and through the page."""
import json
import os
import signal
import subprocess
import time

import pytest

from conftest import BINARY, BUILD, IDENTIFIER, SOCKET_NAME, Shell, wait_for
from test_update import PROMPT, app_folder, release  # noqa: F401 (fixtures)
from wayland import WaylandDisplay

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE_RGB = (16, 112, 200)
OTHER_RGB = (208, 16, 32)
PAGE = """<!doctype html><meta charset="utf-8">
<style>html, body { margin: 0; height: 100%%; background: rgb%s; }</style>
<a id="foreign" href="https://www.exemplo.com.br/mercado">fora</a>
<script>
const instance = Math.random().toString(36).slice(2);
const report = (what) => fetch("/report", {method: "POST", body: JSON.stringify(
    {instance, w: innerWidth, h: innerHeight, focused: document.hasFocus(), ...what})});
addEventListener("load", () => report({event: "load"}));
addEventListener("resize", () => report({event: "resize"}));
addEventListener("focus", () => report({event: "focus"}));
</script>""" % (PAGE_RGB,)


@pytest.fixture(scope="module")
def wayland():
    d = WaylandDisplay().start()
    yield d
    d.stop()


@pytest.fixture
def wl_launch(wayland, home, platform, update_server):
    shells = []
    platform.serve_page("/", PAGE)
    # Shells here use the session's runtime folder, where the socket lives.
    socket_path = os.path.join(wayland.runtime, SOCKET_NAME)
    if os.path.exists(socket_path):
        os.unlink(socket_path)

    def start(**kwargs):
        s = Shell(wayland, home, **kwargs)
        shells.append(s)
        return s

    yield start
    for s in shells:
        s.stop()
    if os.path.exists(socket_path):
        os.unlink(socket_path)


def pixel(display, x, y, name="shot.png"):
    return colour_at(display.screenshot(os.path.join(display.runtime, name)), x, y)


def colour_at(path, x, y):
    channels = ",".join(f"%[fx:int(255*p{{{x},{y}}}.{c})]" for c in "rgb")
    out = subprocess.run(["convert", path, "-format", channels, "info:"],
                         capture_output=True, text=True, check=True).stdout
    return tuple(int(v) for v in out.split(","))


def near(rgb, expected, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, expected))


def centre_is(display, rgb):
    return near(pixel(display, display.width // 2, display.height // 2), rgb)


def loaded(platform):
    return platform.wait_report(lambda r: r.get("event") == "load")


def ready(platform, display):
    """The page loaded, on the output and holding the keyboard focus: only
    then do keys pressed on the seat reach the window."""
    first = loaded(platform)
    wait_for(lambda: centre_is(display, PAGE_RGB), what="the page on the output")
    # Focused already when it loaded, or told so later.
    platform.wait_report(lambda r: r.get("focused"))
    return first


def latest_size(platform):
    sized = [r for r in platform.reports if isinstance(r, dict) and "w" in r]
    return (sized[-1]["w"], sized[-1]["h"]) if sized else None


def state(home):
    with open(os.path.join(home, ".config", IDENTIFIER, ".window-state.json")) as f:
        return json.load(f)["main"]


def quit_with_ctrl_q(display, shell):
    display.key("ctrl+q")
    assert shell.wait_exit() == 0


def test_window_opens_at_its_size_and_keeps_its_minimum_content(wl_launch, wayland, platform):
    shell = wl_launch()
    first = ready(platform, wayland)
    assert first["w"] == 1440 and 800 < first["h"] < 900
    menu_bar = 900 - first["h"]
    minimum = (1024, 640 - menu_bar)

    # Shrink it as far as the compositor lets a user, from the keyboard: the
    # right edge leftwards, then the bottom edge upwards, a batch of keys at
    # a time, each batch once the page has seen the last one's size, until
    # the minimum is reached (a compositor that stops short of it leaves the
    # wait for a new size to fail).
    for axis, grab, shrink in ((0, "Right", "Left"), (1, "Down", "Up")):
        wayland.key("alt+F8", grab)
        for _ in range(40):
            before = latest_size(platform)
            if before[axis] == minimum[axis]:
                break
            wayland.key(*[shrink] * 20, delay=0.05)
            wait_for(lambda: latest_size(platform) != before,
                     what=f"a size below {before} towards {minimum}")
        wayland.key("Return")
    wait_for(lambda: latest_size(platform) == minimum,
             what=f"the minimum {minimum}")
    quit_with_ctrl_q(wayland, shell)


def test_a_launch_with_a_token_raises_the_window_and_one_without_stays_put(
        wl_launch, wayland, platform, home):
    first = wl_launch()
    ready(platform, wayland)

    env = {**first.env}
    other = subprocess.Popen([os.path.join(HERE, "bin", "other-app"), "--", BINARY],
                             env=env, stdout=subprocess.PIPE, text=True)
    try:
        assert other.stdout.readline().strip() == "ready"
        wait_for(lambda: centre_is(wayland, OTHER_RGB), what="the other application on top")

        # Started without a launcher's token: handed over, but the compositor
        # does not let the window take the focus from the other application.
        bare = {k: v for k, v in env.items() if k not in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID")}
        assert subprocess.run([BINARY], env=bare, timeout=120).returncode == 0
        # What must not happen has no state to wait for: a raise would come
        # within a frame or two of the hand-over, which has been answered.
        time.sleep(2)
        assert centre_is(wayland, OTHER_RGB)

        # Started by the other application as a launcher does, with a token.
        wayland.key("Return")
        status, token = other.stdout.readline().split()[1:]
        assert status == "0" and token != "-"
        wait_for(lambda: centre_is(wayland, PAGE_RGB), what="the shell raised")
        assert first.proc.poll() is None
    finally:
        other.terminate()
        other.wait()


def test_state_keeps_the_last_known_place_and_restores_size_and_maximized(
        wl_launch, wayland, platform, home):
    folder = os.path.join(home, ".config", IDENTIFIER)
    os.makedirs(folder)
    with open(os.path.join(folder, ".window-state.json"), "w") as f:
        json.dump({"main": {"width": 1200, "height": 800, "x": 300, "y": 200, "prev_x": 250,
                            "prev_y": 150, "maximized": False, "visible": True,
                            "decorated": True, "fullscreen": False}}, f)
    shell = wl_launch()
    first = ready(platform, wayland)
    assert first["w"] == 1200 and 700 < first["h"] < 800
    quit_with_ctrl_q(wayland, shell)
    saved = state(home)
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == (1200, 800, 300, 200)

    platform.reports.clear()
    shell = wl_launch()
    ready(platform, wayland)
    wayland.key("alt+F10")  # maximize
    wait_for(lambda: (latest_size(platform) or (0,))[0] == wayland.width, what="maximized")
    quit_with_ctrl_q(wayland, shell)
    saved = state(home)
    assert saved["maximized"] is True
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == (1200, 800, 300, 200)

    platform.reports.clear()
    shell = wl_launch()
    wait_for(lambda: (latest_size(platform) or (0,))[0] == wayland.width, what="maximized again")
    platform.wait_report(lambda r: r.get("focused"))
    quit_with_ctrl_q(wayland, shell)


def test_keys_reload_and_zoom_and_the_end_of_the_session_keeps_the_window(
        wl_launch, wayland, platform, home):
    shell = wl_launch()
    first = ready(platform, wayland)

    def loads():
        return [r for r in list(platform.reports) if isinstance(r, dict)
                and r.get("event") == "load"]

    wayland.key("F5")
    wait_for(lambda: len(loads()) >= 2, what="the load after F5")
    # A zoom resizes the page's viewport, which the page reports.
    wayland.key("ctrl+equal")
    wait_for(lambda: latest_size(platform)[0] < first["w"], what="the page zoomed in")
    wayland.key("ctrl+0")
    wait_for(lambda: latest_size(platform)[0] == first["w"], what="the zoom back at 100 %")

    # The session ends the shell with SIGTERM: the window is kept as a quit keeps it.
    wayland.key("alt+F10")  # maximize
    wait_for(lambda: latest_size(platform)[0] == wayland.width, what="maximized")
    shell.proc.send_signal(signal.SIGTERM)
    assert shell.wait_exit() == 0
    assert state(home)["maximized"] is True


def test_the_update_prompt_comes_over_the_window_and_takes_the_keyboard(
        wl_launch, wayland, platform, release, app_folder):  # noqa: F811
    shell = wl_launch(binary=os.path.join(app_folder, "velmora-desktop"))
    loaded(platform)
    # The prompt is centred over the window: one picture of the output where
    # the middle is not the page's colour while the page is still around it
    # (the page may reach the output before or after the prompt does).
    os.makedirs(os.path.join(BUILD, "e2e-screenshots"), exist_ok=True)
    shot = os.path.join(BUILD, "e2e-screenshots", "wayland-update-prompt.png")

    def prompt_over_page():
        wayland.screenshot(shot)
        return (not near(colour_at(shot, wayland.width // 2, wayland.height // 2), PAGE_RGB)
                and near(colour_at(shot, wayland.width // 2, 200), PAGE_RGB))
    try:
        wait_for(prompt_over_page, what="the prompt over the page")
    except AssertionError:
        # What the shell said tells a failed check from a hidden prompt.
        raise AssertionError(shell.stderr())
    wayland.key("Tab", "Return")  # "Depois"
    wait_for(lambda: centre_is(wayland, PAGE_RGB), what="the prompt gone")
    assert shell.proc.poll() is None
    quit_with_ctrl_q(wayland, shell)


def test_a_foreign_link_goes_to_the_opener_and_the_page_stays(wl_launch, wayland, platform):
    shell = wl_launch()
    first = ready(platform, wayland)
    wayland.key("Tab", "Return")  # the page's one link, from the keyboard
    wait_for(lambda: shell.opened(), what="the link handed to the opener")
    time.sleep(1)
    assert shell.opened() == [["https://www.exemplo.com.br/mercado"]]
    assert [r for r in platform.reports if r.get("event") == "load"] == [first]
    assert platform.paths_requested().count("/") == 1
    quit_with_ctrl_q(wayland, shell)


def test_the_outputs_the_shell_reads_are_released(wl_launch, wayland, platform):
    import re
    # libwayland's own trace of every request the shell sends.
    shell = wl_launch(env={"WAYLAND_DEBUG": "client"})
    loaded(platform)
    wait_for(lambda: centre_is(wayland, PAGE_RGB), what="the page on the output")
    quit_with_ctrl_q(wayland, shell)

    bound, live = 0, set()
    bind = re.compile(r'-> wl_registry@\d+\.bind\(\d+, "wl_output", (\d+), new id \[unknown\]@(\d+)\)')
    release = re.compile(r"-> wl_output@(\d+)\.release\(\)")
    for line in shell.stderr().splitlines():
        if m := bind.search(line):
            bound += 1
            live.add(m.group(2))
        elif m := release.search(line):
            live.discard(m.group(1))
    # GDK binds the one output for as long as it runs; the shell reads it
    # again when it places the window, and lets go of what it read.
    assert bound >= 2
    assert len(live) == 1, f"{len(live)} outputs still bound of {bound}"
