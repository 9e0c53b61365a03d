"""One instance at a time: a second launch hands over to the running one and
exits with status 0; the running instance brings its window forward."""
import os
import resource
import select
import signal
import socket
import subprocess
import sys
import time

import pytest

from conftest import PATIENCE, SOCKET, TMP_SOCKET, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))


def wait_until(predicate, timeout=PATIENCE, step=0.05):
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
    assert second.wait_exit() == 0
    assert display.find_windows("Velmora FT") == [win]
    assert comes_forward(display, win)
    assert first.proc.poll() is None


def test_a_handed_over_launch_maps_no_library_it_does_not_need(launch):
    # What a second launch maps before it hands over is most of what it
    # costs: it needs the C library alone. The C++ library and GLib are the
    # program's, the window system, the update engine and the page's decoder
    # the running instance's.
    first = launch()
    first.wait_window()
    second = launch(env={"LD_DEBUG": "files"})
    assert second.wait_exit() == 0
    loaded = [line for line in second.stderr().splitlines() if "file=" in line]
    assert any("libc.so.6" in line for line in loaded), "the loader reported nothing"
    for library in ("libstdc++", "libglib-2.0", "libgtk-3", "libwebkit2gtk", "libcurl",
                    "libsodium", "libarchive", "libbrotlidec"):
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

        assert launch().wait_exit() == 0
        assert comes_forward(display, win)
    finally:
        other.terminate()
        other.wait()


def test_a_launchers_startup_id_ends_its_startup_notification(launch, display, tmp_path):
    """Under X11 a launcher shows a busy cursor until the application it
    started says it has finished starting, with the id it was given."""
    watch = str(tmp_path / "startup-watch")
    subprocess.run(["cc", "-O2", "-o", watch, os.path.join(HERE, "bin", "startup_watch.c"),
                    "-lX11"], check=True)
    first = launch()
    win = first.wait_window()
    minimize(display, win)
    watcher = subprocess.Popen([watch, "20"], env={**os.environ, **display.env},
                               stdout=subprocess.PIPE, text=True)
    try:
        assert watcher.stdout.readline().strip() == "ready"
        startup_id = "velmora-launcher-%d_TIME%d" % (os.getpid(), int(time.time()))
        assert launch(env={"DESKTOP_STARTUP_ID": startup_id}).wait_exit() == 0
        assert comes_forward(display, win)
        line = watcher.stdout.readline().strip()
        assert line == 'remove: ID="%s"' % startup_id or line == "remove: ID=" + startup_id, line
    finally:
        watcher.kill()
        watcher.wait()


def test_a_killed_instance_leaves_a_socket_the_next_launch_replaces(launch, display):
    first = launch()
    first.wait_window()
    first.proc.send_signal(signal.SIGKILL)
    first.proc.wait()
    assert os.path.exists(SOCKET)

    second = launch()
    second.wait_window()
    third = launch()
    assert third.wait_exit() == 0


def test_launches_started_together_make_one_window_and_the_rest_hand_over(launch, display):
    for _ in range(3):
        shells = [launch() for _ in range(8)]
        # All but one hand over and exit; two instances would leave two running.
        wait_for(lambda: sum(s.proc.poll() is not None for s in shells) >= 7,
                 what="seven launches to hand over")
        running = [s for s in shells if s.proc.poll() is None]
        assert len(running) == 1, [s.proc.pid for s in running]
        assert [s.proc.returncode for s in shells if s is not running[0]] == [0] * 7
        win = running[0].wait_window()
        assert display.find_windows("Velmora FT") == [win]
        running[0].close()
        assert running[0].wait_exit() == 0
        assert not os.path.exists(SOCKET)


def test_an_instance_that_exits_leaves_a_later_instances_socket(launch, display):
    first = launch()
    first_win = first.wait_window()
    assert wait_until(lambda: os.path.exists(SOCKET))
    # Taken from under the running instance (a clean-up of the folder): the
    # next launch becomes an instance of its own.
    os.unlink(SOCKET)
    second = launch()
    win = wait_for(lambda: next((w for w in display.find_windows("Velmora FT")
                                 if w != first_win), None), what="the second window")
    assert wait_until(lambda: os.path.exists(SOCKET))
    bound = os.stat(SOCKET).st_ino

    first.close()
    assert first.wait_exit() == 0
    assert os.stat(SOCKET).st_ino == bound
    # And it still serves: the next launch hands over to the later instance.
    assert launch().wait_exit() == 0
    # The hand-over brings the window forward in the later instance, after
    # the launch has exited: wait for that, then it must be the only one.
    wait_for(lambda: display.find_windows("Velmora FT") == [win],
             what="the later instance's window alone on the screen")
    assert second.proc.poll() is None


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
    assert second.wait_exit() == 0
    assert time.monotonic() - started < 6
    assert comes_forward(display, win)
    stalled.close()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def exhaust_descriptors(pid):
    """Lowers the shell's descriptor limit to its lowest free descriptor, so
    every slot it may use is taken: the next open, socket or accept fails
    with EMFILE. Returns the limit to put back."""
    used = {int(n) for n in os.listdir(f"/proc/{pid}/fd")}
    lowest_free = min(set(range(len(used) + 1)) - used)
    soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free, hard))
    return soft, hard


def update_checks(pid):
    """The shell's children that are the shell itself: its update check."""
    program, checks = os.readlink(f"/proc/{pid}/exe"), set()
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            for child in f.read().split():
                try:
                    if os.readlink(f"/proc/{child}/exe") == program:
                        checks.add(child)
                except OSError:
                    pass  # gone meanwhile
    return checks


def test_out_of_descriptors_the_listener_idles_and_still_hands_over(launch, display, platform,
                                                                   update_server):
    platform.serve_page("/", '<script>addEventListener("load", () => fetch("/report", '
                        '{method: "POST", body: JSON.stringify({event: "load"})}))</script>')
    first = launch()
    win = first.wait_window()
    # Measured once the page has loaded and the update check that follows it
    # has ended, when the process has no work left: the check's pipes and
    # process come and go, and a limit lowered while they were open would
    # leave the listener no slot at all.
    platform.wait_report(lambda r: r.get("event") == "load")
    wait_for(lambda: "/latest.json" in update_server.paths_requested(), what="the update check")
    wait_for(lambda: not update_checks(first.proc.pid), what="the update check's end")
    limit = exhaust_descriptors(first.proc.pid)
    try:
        # The accept already waiting took its descriptor before the limit
        # came down: the first hand-off gets through whatever the listener
        # does. Every later accept meets the exhausted table.
        for _ in range(2):
            minimize(display, win)
            assert launch().wait_exit() == 0
            assert comes_forward(display, win)
            started = cpu_seconds(first.proc.pid)
            time.sleep(3.0)
            assert cpu_seconds(first.proc.pid) - started < 0.3
    finally:
        resource.prlimit(first.proc.pid, resource.RLIMIT_NOFILE, limit)

    # Descriptors are back: and so is the ordinary hand-off.
    minimize(display, win)
    assert launch().wait_exit() == 0
    assert comes_forward(display, win)
    assert first.proc.poll() is None


FOREIGN_LISTENER = """
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o777)
s.listen()
print("listening", flush=True)
while True:
    c, _ = s.accept()
    print("connection", flush=True)
    c.close()
"""


@pytest.fixture
def foreign_socket():
    """Another user (nobody) listening at the "/tmp" path, first."""
    if os.geteuid() != 0:
        pytest.skip("needs root to act as another user")
    proc = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             sys.executable, "-c", FOREIGN_LISTENER, TMP_SOCKET],
                            stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "listening\n"
        yield proc
    finally:
        proc.kill()
        proc.wait()
        os.unlink(TMP_SOCKET)


def test_with_a_runtime_folder_another_users_socket_in_tmp_does_not_matter(
        launch, display, foreign_socket):
    first = launch()
    win = first.wait_window()
    minimize(display, win)
    second = launch()
    assert second.wait_exit() == 0
    assert display.find_windows("Velmora FT") == [win]
    assert comes_forward(display, win)
    assert os.stat(TMP_SOCKET).st_uid == 65534
    assert_no_connection(foreign_socket)


def test_without_a_runtime_folder_another_users_socket_is_reported_and_left(
        launch, display, foreign_socket):
    shell = launch(env={"XDG_RUNTIME_DIR": None})
    shell.wait_window()
    assert (f"single-instance: {TMP_SOCKET} belongs to another user (uid 65534); "
            "this instance runs without the hand-off") in shell.stderr()
    # Never talked to, never replaced.
    assert os.stat(TMP_SOCKET).st_uid == 65534
    shell.close()
    assert shell.wait_exit() == 0
    assert os.stat(TMP_SOCKET).st_uid == 65534
    assert_no_connection(foreign_socket)


def assert_no_connection(proc):
    ready, _, _ = select.select([proc.stdout], [], [], 0.5)
    assert not ready, proc.stdout.readline()


def test_without_a_runtime_folder_the_tmp_socket_serves_as_before(launch, display):
    env = {"XDG_RUNTIME_DIR": None}
    first = launch(env=env)
    win = first.wait_window()
    assert wait_until(lambda: os.path.exists(TMP_SOCKET))
    assert os.stat(TMP_SOCKET).st_uid == os.geteuid()
    minimize(display, win)
    assert launch(env=env).wait_exit() == 0
    assert comes_forward(display, win)
    first.close()
    assert first.wait_exit() == 0
    assert not os.path.exists(TMP_SOCKET)
