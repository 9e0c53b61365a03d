"""The main window reopens where and how it was left."""
import json
import os
import signal
import time

import pytest

from conftest import IDENTIFIER, PATIENCE, SOCKET


def state_file(home):
    return os.path.join(home, ".config", IDENTIFIER, ".window-state.json")


def read_state(home):
    with open(state_file(home)) as f:
        return json.load(f)["main"]


def wait_until(predicate, timeout=PATIENCE):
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
    shell.wait_window()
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


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return 0


def record(width):
    return {"width": width, "height": 700, "x": 10, "y": 10, "prev_x": 0, "prev_y": 0,
            "maximized": False, "visible": True, "decorated": True, "fullscreen": False}


def make_fifo(path):
    os.mkfifo(path)


def make_link_to_dev_zero(path):
    os.symlink("/dev/zero", path)


def make_oversized(path):
    # Well-formed, with a label of 100 MB: nothing a window could carry.
    with open(path, "w") as f:
        f.write('{"main": %s, "%s": %s}' % (json.dumps(record(1200)), "x" * 100_000_000,
                                            json.dumps(record(1200))))


def make_directory(path):
    os.mkdir(path)


def make_link_to_a_good_file(path):
    target = path + ".real"
    with open(target, "w") as f:
        json.dump({"main": record(1200)}, f)
    os.symlink(target, path)


# What stands where the state file should be; whether the shell may replace
# it at exit (only a file it could not use as a state file).
NOT_A_SMALL_REGULAR_FILE = [
    ("fifo", make_fifo, False),
    ("link to /dev/zero", make_link_to_dev_zero, False),
    ("100 MB file", make_oversized, True),
    ("directory", make_directory, False),
    ("link to a good file", make_link_to_a_good_file, False),
]


@pytest.mark.parametrize("make,replaced", [c[1:] for c in NOT_A_SMALL_REGULAR_FILE],
                         ids=[c[0] for c in NOT_A_SMALL_REGULAR_FILE])
def test_anything_but_a_small_regular_file_is_passed_over(launch, home, display, make, replaced):
    path = state_file(home)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    make(path)
    before = os.lstat(path)

    shell = launch()
    win = shell.wait_window()
    time.sleep(0.5)
    # Never read, so never applied: the window opens as on a first start.
    assert display.geometry(win)[2:] == (1440, 900)
    assert peak_rss_mb(shell.proc.pid) < 450
    quit_with_ctrl_q(shell)

    if replaced:
        assert os.path.getsize(path) < 1024
        assert read_state(home)["width"] == 1440
    else:
        # Left exactly as it was, and the one line says why nothing was saved.
        after = os.lstat(path)
        assert (after.st_mode, after.st_ino) == (before.st_mode, before.st_ino)
        assert "window-state: cannot save " + path + ": it is not a regular file" \
            in shell.stderr()


def test_a_kill_during_the_save_leaves_the_previous_file(launch, home, display, faults):
    shell = launch()
    shell.wait_window()
    quit_with_ctrl_q(shell)
    with open(state_file(home)) as f:
        previous = f.read()

    # Killed at its first write to the state file or any file beside it.
    shell = launch(env={"LD_PRELOAD": faults["kill_on_state_write"]})
    win = shell.wait_window()
    time.sleep(0.5)
    display.xdotool("windowsize", "--sync", str(win), "1200", "700")
    time.sleep(0.5)
    shell.key("ctrl+q")
    assert shell.wait_exit() == -signal.SIGKILL
    with open(state_file(home)) as f:
        assert f.read() == previous


SIZE_PAGE = """<!doctype html><meta charset="utf-8"><title>tamanho</title><script>
  const report = () => fetch("/report", {method: "POST",
      body: JSON.stringify({width: innerWidth, height: innerHeight})});
  addEventListener("load", report);
  addEventListener("resize", report);
</script>"""


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP, signal.SIGINT],
                         ids=["SIGTERM", "SIGHUP", "SIGINT"])
def test_the_sessions_end_saves_the_state_as_quit_does(launch, home, display, platform, sig):
    platform.serve_page("/", SIZE_PAGE)
    shell = launch()
    win = shell.wait_window()
    platform.wait_report(lambda r: r.get("width") == 1440)
    display.xdotool("windowsize", "--sync", str(win), "1200", "700")
    # The page sees the new size once the shell has taken it.
    platform.wait_report(lambda r: r.get("width") == 1200)
    assert os.path.exists(SOCKET)
    shell.proc.send_signal(sig)
    assert shell.wait_exit() == 0
    main = read_state(home)
    assert (main["width"], main["height"]) == (1200, 700)
    assert not os.path.exists(SOCKET)
