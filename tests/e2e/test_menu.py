"""The in-window menu's keys: editing reaches the page, quit, close, full screen."""
import json
import os
import time

from conftest import IDENTIFIER, PATIENCE, wait_for

FIELD_PAGE = """<!doctype html><meta charset="utf-8"><title>campo</title>
<input id="f" autofocus style="width: 400px">
<script>
  const f = document.getElementById("f");
  const report = (ev) => fetch("/report", {method: "POST",
      body: JSON.stringify({page: "field", ev, value: f.value, focused: document.hasFocus()})});
  f.addEventListener("input", () => report("input"));
  window.addEventListener("focus", () => report("focus"));
  window.addEventListener("load", () => { f.focus(); report("load"); });
</script>"""


def wait_value(platform, value, timeout=PATIENCE):
    return platform.wait_report(lambda r: r.get("page") == "field" and r.get("value") == value,
                                timeout=timeout)


def test_copy_paste_select_all_and_undo_work_in_a_text_field(launch, platform, display):
    platform.serve_page("/", FIELD_PAGE)
    shell = launch()
    win = shell.wait_window()
    platform.wait_report(lambda r: r.get("page") == "field" and r.get("ev") == "load")
    # Typed keys reach the page once it has the keyboard, which it says.
    display.xdotool("windowactivate", "--sync", str(win))
    platform.wait_report(lambda r: r.get("page") == "field" and r.get("focused"))
    shell.key("a", "b", "c")
    wait_value(platform, "abc")
    shell.key("ctrl+a", "ctrl+c", "End", "ctrl+v")
    wait_value(platform, "abcabc")
    shell.key("ctrl+a", "ctrl+x")
    wait_value(platform, "")
    shell.key("ctrl+v", "ctrl+v")
    wait_value(platform, "abcabcabcabc")
    platform.reports.clear()
    shell.key("ctrl+z")
    wait_value(platform, "abcabc")


def test_ctrl_w_ends_the_application_and_writes_the_state_file(launch, home):
    shell = launch()
    shell.wait_window()
    shell.key("ctrl+w")
    assert shell.wait_exit() == 0
    with open(os.path.join(home, ".config", IDENTIFIER, ".window-state.json")) as f:
        assert json.load(f)["main"]["width"] == 1440


def test_f11_toggles_full_screen(launch, display):
    shell = launch()
    win = shell.wait_window()
    shell.key("F11")
    wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in display.wm_state(win), what="full screen")
    shell.key("F11")
    wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" not in display.wm_state(win),
             what="full screen to end")


def test_about_opens_from_the_application_menu(launch, display):
    shell = launch()
    win = shell.wait_window()
    time.sleep(0.5)
    # The menu bar's first menu, then its first item. (Keyboard navigation of
    # an open menu does not take XTEST's Return here, so the mouse does it.)
    def shown():
        return set(display.search("--onlyvisible", "--pid", str(shell.proc.pid), "--name", ""))

    x, y, _, _ = display.geometry(win)
    before = shown()
    display.xdotool("mousemove", str(x + 40), str(y + 12))
    display.xdotool("click", "1")
    wait_for(lambda: shown() - before, what="the application menu to open")
    display.xdotool("mousemove", str(x + 60), str(y + 36))
    display.xdotool("click", "1")
    display.wait_window("About Velmora FT")
