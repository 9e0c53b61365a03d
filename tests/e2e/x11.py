"""A virtual X display with a window manager, and the xdotool/xwininfo calls
the end-to-end tests use to look at and drive real windows."""
import os
import re
import select
import shutil
import subprocess
import tempfile
import time


def _read_line(fd, timeout, proc, what):
    """One line from `fd`, written by `proc`; fails at once when it exits."""
    deadline = time.monotonic() + timeout
    text = b""
    while not text.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError(f"{what} did not start")
        readable, _, _ = select.select([fd], [], [], min(left, 1.0))
        if readable:
            chunk = os.read(fd, 64)
            if not chunk:
                raise RuntimeError(f"{what} exited with status {proc.wait()} before it was ready")
            text += chunk
    return text.decode().strip()


class Display:
    backend = "x11"

    def __init__(self, width=1920, height=1080):
        self.width, self.height = width, height
        self.procs = []
        self.env = {}

    def start(self):
        try:
            return self._start()
        except BaseException:
            self.stop()  # nothing of a half-started display outlives the failure
            raise

    def _start(self):
        # Xvfb picks a free display itself and writes its number once it
        # accepts connections: no race for a number, no guess at readiness.
        # -noreset: by default the server resets when its last client leaves
        # and drops whoever connects meanwhile (openbox, just after an xprop).
        ready, ready_w = os.pipe()
        try:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(ready_w), "-screen", "0",
                                     f"{self.width}x{self.height}x24", "-nolisten", "tcp", "-noreset"],
                                    pass_fds=(ready_w,), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            self.procs.append(xvfb)
            os.close(ready_w)
            ready_w = None
            number = _read_line(ready, 120, xvfb, "Xvfb")
        finally:
            os.close(ready)
            if ready_w is not None:
                os.close(ready_w)
        self.name = f":{number}"
        self.env = {"DISPLAY": self.name}
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.dbus_pid = int(bus[1])
        self.rcdir = tempfile.mkdtemp(prefix="openbox-")
        wm = subprocess.Popen(["openbox", "--sm-disable"], env={**os.environ, **self.env},
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(wm)
        # A window mapped before the window manager manages the screen would
        # get no frame: wait for openbox to announce itself on the root.
        deadline = time.monotonic() + 120
        while "window id" not in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                          check=False).stdout:
            if wm.poll() is not None:
                raise RuntimeError(f"openbox exited with status {wm.returncode} on {self.name}")
            if time.monotonic() > deadline:
                raise RuntimeError("openbox did not start")
            time.sleep(0.05)
        return self

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        self.procs = []
        if getattr(self, "dbus_pid", None):
            try:
                os.kill(self.dbus_pid, 15)
            except OSError:
                pass
        if getattr(self, "rcdir", None):
            shutil.rmtree(self.rcdir, ignore_errors=True)

    def run(self, *args, check=True, timeout=120):
        return subprocess.run(list(args), env={**os.environ, **self.env}, capture_output=True,
                              text=True, check=check, timeout=timeout)

    def xdotool(self, *args, check=True):
        return self.run("xdotool", *args, check=check).stdout.strip()

    def search(self, *criteria):
        """The ids of the windows `xdotool search` finds. A window destroyed
        while xdotool walks the tree (a process exiting, a menu closing) ends
        the walk with an X error and no output: that is the walk's race, not
        an answer, so the search runs again."""
        deadline = time.monotonic() + 30
        while True:
            found = self.run("xdotool", "search", *criteria, check=False)
            if found.returncode == 0 or (found.returncode == 1 and not found.stderr.strip()):
                return [int(w) for w in found.stdout.split()]
            if "X Error" not in found.stderr or time.monotonic() > deadline:
                raise AssertionError(f"xdotool search {criteria}: {found.stderr.strip()}")
            time.sleep(0.02)

    def find_windows(self, name, pid=None):
        criteria = ["--onlyvisible", "--name", f"^{re.escape(name)}$"]
        if pid:
            # Without --all, xdotool matches windows of the pid OR of the name.
            criteria = ["--all", "--pid", str(pid)] + criteria
        return self.search(*criteria)

    def wait_window(self, name, pid=None, timeout=120.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            wins = self.find_windows(name, pid)
            if wins:
                return wins[0]
            time.sleep(0.1)
        raise AssertionError(f"no window named {name!r} appeared")

    def geometry(self, win):
        """(x, y, width, height) of the client area in root coordinates."""
        out = self.run("xwininfo", "-id", str(win)).stdout
        grab = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))
        return grab("Absolute upper-left X"), grab("Absolute upper-left Y"), grab("Width"), grab("Height")

    def frame_extents(self, win):
        """(left, right, top, bottom) decoration sizes the window manager added."""
        out = self.run("xprop", "-id", str(win), "_NET_FRAME_EXTENTS", check=False).stdout
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        return tuple(int(g) for g in m.groups()) if m else (0, 0, 0, 0)

    def wm_state(self, win):
        return self.run("xprop", "-id", str(win), "_NET_WM_STATE", check=False).stdout

    def screenshot(self, path, win=None):
        self.run("import", "-window", str(win) if win else "root", path)
        return path
