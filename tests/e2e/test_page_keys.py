"""The page's keys: F5 and Ctrl+R reload, Ctrl+plus, Ctrl+minus and Ctrl+0
zoom, whatever has the focus in the page; the zoom comes back after a restart."""
import json
import os

import pytest

from conftest import IDENTIFIER, wait_for

# Each load reports itself and its width, and its width again on every
# resize (a zoom resizes the page's viewport); it takes the keyboard into a
# text field, as a trader typing a quantity has it.
PAGE = """<!doctype html><meta charset="utf-8"><title>teclas</title>
<input id="f" autofocus>
<script>
  const load = Date.now() + ":" + Math.random();
  const report = (ev) => fetch("/report", {method: "POST", body: JSON.stringify(
      {ev, load, width: innerWidth, focused: document.hasFocus() && document.activeElement.id})});
  addEventListener("load", () => { document.getElementById("f").focus(); report("load"); });
  addEventListener("resize", () => report("resize"));
  addEventListener("focus", () => report("focus"));
</script>"""


def settings_file(home):
    return os.path.join(home, ".config", IDENTIFIER, "settings.json")


def loads(platform):
    with platform.cond:
        return [r for r in platform.reports if r.get("ev") == "load"]


def start(launch, platform, display):
    platform.serve_page("/", PAGE)
    shell = launch()
    win = shell.wait_window()
    first = platform.wait_report(lambda r: r.get("ev") == "load")
    display.xdotool("windowactivate", "--sync", str(win))
    # Typed keys reach the page once it has the keyboard, which it says.
    platform.wait_report(lambda r: r.get("focused") == "f")
    return shell, first


def requests_of_root(platform):
    with platform.cond:
        return [h for (method, path, h) in platform.requests if path == "/"]


def test_reload_keys_reload_the_page_from_a_text_field(launch, platform, display):
    shell, _ = start(launch, platform, display)
    for n, key in enumerate(["F5", "ctrl+r", "shift+F5", "ctrl+shift+r"], start=2):
        shell.key(key)
        wait_for(lambda: len(loads(platform)) == n, what=f"the load after {key}")
    # The last two went past the cache, which the request says.
    headers = requests_of_root(platform)
    assert "no-cache" not in (headers[1].get("Cache-Control") or "")
    assert "no-cache" in (headers[4].get("Cache-Control") or "") + (headers[4].get("Pragma") or "")


def width_after(platform, seen):
    """The width of the first resize reported after `seen` reports."""
    def found():
        with platform.cond:
            return next((r["width"] for r in platform.reports[seen:] if r.get("ev") == "resize"),
                        None)
    return wait_for(found, what="the page's new width")


def press(shell, platform, key):
    with platform.cond:
        seen = len(platform.reports)
    shell.key(key)
    return width_after(platform, seen)


def test_zoom_keys_zoom_the_page_and_the_zoom_comes_back_after_a_restart(
        launch, platform, display, home):
    shell, first = start(launch, platform, display)
    full = first["width"]
    bigger = press(shell, platform, "ctrl+plus")
    assert bigger < full
    assert press(shell, platform, "ctrl+equal") < bigger
    assert press(shell, platform, "ctrl+KP_Add") < bigger
    assert press(shell, platform, "ctrl+minus") < bigger
    assert press(shell, platform, "ctrl+0") == full
    assert press(shell, platform, "ctrl+minus") > full
    assert press(shell, platform, "ctrl+0") == full
    assert press(shell, platform, "ctrl+plus") == bigger
    shell.key("ctrl+q")
    assert shell.wait_exit() == 0
    with open(settings_file(home)) as f:
        assert json.load(f) == {"zoom": 1.1}

    platform.reset()
    platform.serve_page("/", PAGE)
    again = launch()
    again.wait_window()
    assert platform.wait_report(lambda r: r.get("ev") == "load")["width"] == bigger


@pytest.mark.parametrize("text", ['{"zoom": 9}', "não é JSON"])
def test_a_damaged_settings_file_opens_the_page_at_100_and_is_kept(launch, platform, display,
                                                                   home, text):
    os.makedirs(os.path.dirname(settings_file(home)), exist_ok=True)
    with open(settings_file(home), "w") as f:
        f.write(text)
    shell, first = start(launch, platform, display)
    assert first["width"] == 1440
    assert "settings: " in shell.stderr()
    press(shell, platform, "ctrl+plus")
    wait_for(lambda: os.path.exists(settings_file(home)), what="the new settings file")
    with open(settings_file(home) + ".damaged") as f:
        assert f.read() == text
    with open(settings_file(home)) as f:
        assert json.load(f) == {"zoom": 1.1}
