"""One instance at a time: a second launch hands over to the running one and
exits with status 0; the running instance brings its window forward."""
import os
import signal
import socket
import subprocess
import time

from conftest import SOCKET


def wait_until(predicate, timeout=10.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False


def minimize(display, win):
    display.xdotool("windowminimize", "--sync", str(win))
    assert wait_until(lambda: "_NET_WM_STATE_HIDDEN" in display.wm_state(win))


def comes_forward(display, win):
    return wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in display.wm_state(win)
                      and display.xdotool("getactivewindow", check=False) == str(win))


def test_second_launch_exits_0_and_the_minimised_window_comes_back_with_focus(launch, display):
    first = launch()
    win = first.wait_window()
    minimize(display, win)

    second = launch(args=("--extra", "argument"))
    assert second.wait_exit(10) == 0
    assert display.find_windows("Velmora FT") == [win]
    assert comes_forward(display, win)
    assert first.proc.poll() is None


def test_a_handed_over_launch_maps_no_library_it_does_not_need(launch):
    # What a second launch maps before it hands over is most of what it
    # costs; the window system, the update engine and the page's decoder
    # are for the running instance only.
    first = launch()
    first.wait_window()
    second = launch(env={"LD_DEBUG": "files"})
    assert second.wait_exit(10) == 0
    loaded = [line for line in second.stderr().splitlines() if "file=" in line]
    assert any("libglib-2.0" in line for line in loaded), "the loader reported nothing"
    for library in ("libgtk-3", "libwebkit2gtk", "libcurl", "libsodium", "libarchive",
                    "libbrotlidec"):
        assert not any(library in line for line in loaded), library
    # Nor is anything loaded late, the window-system module included.
    assert not any("dynamically loaded" in line for line in loaded)


def test_second_launch_brings_the_window_in_front_of_another_application(launch, display):
    first = launch()
    win = first.wait_window()
    other = subprocess.Popen(["xmessage", "-geometry", "1600x1000+0+0", "outra aplicação"],
                             env={**os.environ, **display.env}, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        other_win = display.wait_window("xmessage")
        display.xdotool("windowactivate", "--sync", str(other_win))
        assert display.xdotool("getactivewindow") == str(other_win)

        assert launch().wait_exit(10) == 0
        assert comes_forward(display, win)
    finally:
        other.terminate()
        other.wait()


def test_a_killed_instance_leaves_a_socket_the_next_launch_replaces(launch, display):
    first = launch()
    first.wait_window()
    first.proc.send_signal(signal.SIGKILL)
    first.proc.wait()
    assert os.path.exists(SOCKET)

    second = launch()
    second.wait_window()
    third = launch()
    assert third.wait_exit(10) == 0


def test_the_socket_is_removed_at_an_ordinary_exit(launch):
    shell = launch()
    shell.wait_window()
    assert wait_until(lambda: os.path.exists(SOCKET))
    shell.close()
    assert shell.wait_exit() == 0
    assert not os.path.exists(SOCKET)


def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(SOCKET)
    return s


def test_raw_connections_empty_garbage_and_stalled(launch, display):
    shell = launch()
    win = shell.wait_window()

    # Bytes that are not UTF-8: no reaction.
    minimize(display, win)
    with connect() as s:
        s.sendall(b"/w\0\0\xff\xfe")
    time.sleep(1.0)
    assert "_NET_WM_STATE_HIDDEN" in display.wm_state(win)

    # Nothing at all: an empty folder and one empty argument, and the window
    # comes forward all the same.
    connect().close()
    assert comes_forward(display, win)

    # A peer that never closes cannot hold up later launches for long.
    minimize(display, win)
    stalled = connect()
    stalled.sendall(b"/w")
    started = time.monotonic()
    second = launch()
    assert second.wait_exit(10) == 0
    assert time.monotonic() - started < 6
    assert comes_forward(display, win)
    stalled.close()
