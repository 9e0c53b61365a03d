"""A virtual X display with a window manager, and the xdotool/xwininfo calls
the end-to-end tests use to look at and drive real windows."""
import os
import re
import shutil
import subprocess
import tempfile
import time


def _free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display number")


class Display:
    backend = "x11"

    def __init__(self, width=1920, height=1080):
        self.width, self.height = width, height
        self.procs = []
        self.env = {}

    def start(self):
        n = _free_display()
        self.name = f":{n}"
        xvfb = subprocess.Popen(["Xvfb", self.name, "-screen", "0", f"{self.width}x{self.height}x24",
                                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(xvfb)
        deadline = time.monotonic() + 120
        while not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            if time.monotonic() > deadline:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)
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
        try:
            os.kill(self.dbus_pid, 15)
        except OSError:
            pass
        shutil.rmtree(self.rcdir, ignore_errors=True)

    def run(self, *args, check=True, timeout=120):
        return subprocess.run(list(args), env={**os.environ, **self.env}, capture_output=True,
                              text=True, check=check, timeout=timeout)

    def xdotool(self, *args, check=True):
        return self.run("xdotool", *args, check=check).stdout.strip()

    def find_windows(self, name, pid=None):
        args = ["search", "--onlyvisible", "--name", f"^{re.escape(name)}$"]
        if pid:
            args = ["search", "--onlyvisible", "--pid", str(pid), "--name", f"^{re.escape(name)}$"]
        out = self.xdotool(*args, check=False)
        return [int(w) for w in out.split()] if out else []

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
