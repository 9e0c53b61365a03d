"""The main window reopens where and how it was left."""
import json
import os
import time

from conftest import IDENTIFIER


def state_file(home):
    return os.path.join(home, ".config", IDENTIFIER, ".window-state.json")


def read_state(home):
    with open(state_file(home)) as f:
        return json.load(f)["main"]


def wait_until(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def quit_with_ctrl_q(shell):
    shell.key("ctrl+q")
    assert shell.wait_exit() == 0


def test_first_start_writes_a_complete_record_on_quit(launch, home, display):
    shell = launch()
    win = shell.wait_window()
    time.sleep(0.5)
    quit_with_ctrl_q(shell)
    text = open(state_file(home)).read()
    assert text.startswith('{\n  "main": {\n    "width": ')
    assert not text.endswith("\n")
    main = json.loads(text)["main"]
    assert list(main) == ["width", "height", "x", "y", "prev_x", "prev_y", "maximized",
                          "visible", "decorated", "fullscreen"]
    assert (main["width"], main["height"]) == (1440, 900)
    assert main["maximized"] is False and main["visible"] is True


def test_moved_and_resized_window_reopens_with_the_same_geometry(launch, display):
    shell = launch()
    win = shell.wait_window()
    time.sleep(0.5)
    display.xdotool("windowsize", "--sync", str(win), "1200", "700")
    display.xdotool("windowmove", "--sync", str(win), "150", "120")
    time.sleep(0.5)
    before = display.geometry(win)
    assert before[2:] == (1200, 700)
    quit_with_ctrl_q(shell)

    again = launch()
    win = again.wait_window()
    assert wait_until(lambda: display.geometry(win) == before), (display.geometry(win), before)


def test_maximized_window_reopens_maximized(launch, display, home):
    shell = launch()
    win = shell.wait_window()
    time.sleep(0.5)
    # Openbox maximizes on a double click on the title bar.
    x, y, w, _ = display.geometry(win)
    _, _, top, _ = display.frame_extents(win)
    display.xdotool("mousemove", str(x + w // 2), str(y - max(top // 2, 1)))
    display.xdotool("click", "--repeat", "2", "--delay", "80", "1")
    assert wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in display.wm_state(win))
    time.sleep(0.5)
    quit_with_ctrl_q(shell)
    assert read_state(home)["maximized"] is True

    again = launch()
    win = again.wait_window()
    assert wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in display.wm_state(win))


def test_unreadable_file_is_ignored_and_replaced(launch, home, display):
    os.makedirs(os.path.dirname(state_file(home)), exist_ok=True)
    with open(state_file(home), "w") as f:
        f.write('{"main": {"width": 500}}')
    shell = launch()
    win = shell.wait_window()
    time.sleep(0.5)
    assert display.geometry(win)[2:] == (1440, 900)
    quit_with_ctrl_q(shell)
    assert read_state(home)["width"] == 1440
