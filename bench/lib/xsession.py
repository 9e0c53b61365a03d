"""A virtual desktop for one benchmark: Xvfb, a session bus and openbox."""
import os
import select
import signal
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class XSession:
    """Started with `start`, stopped (every process it began) with `stop`.
    `env` is what a program launched on this desktop needs."""

    def __init__(self, runtime_dir, screen="1280x800x24", log_path=os.devnull):
        self.screen = screen
        self.procs = []
        self.log = open(log_path, "ab")
        os.makedirs(runtime_dir, mode=0o700, exist_ok=True)
        self.env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "TZ": "UTC",
                    "XDG_RUNTIME_DIR": runtime_dir, "XDG_SESSION_TYPE": "x11",
                    "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
                    "USER": os.environ.get("USER", "root"), "SHELL": "/bin/sh"}

    def _spawn(self, argv, **kw):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, env=self.env,
                             start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def start(self):
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen,
                     "-nolisten", "tcp", "-noreset"], pass_fds=(w,), stdout=self.log,
                    stderr=self.log)
        os.close(w)
        display = b""
        deadline = time.monotonic() + 20
        while not display.endswith(b"\n") and time.monotonic() < deadline:
            if select.select([r], [], [], 0.5)[0]:
                chunk = os.read(r, 64)
                if not chunk:
                    break
                display += chunk
        os.close(r)
        if not display.endswith(b"\n"):
            raise RuntimeError("Xvfb did not report a display")
        self.env["DISPLAY"] = ":" + display.decode().strip()

        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                           "--print-address=1"], stdout=subprocess.PIPE, stderr=self.log)
        if not select.select([bus.stdout], [], [], 15)[0]:
            raise RuntimeError("dbus-daemon did not print its address")
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon printed no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

        wm = self._spawn(["openbox", "--sm-disable", "--config-file",
                          os.path.join(HERE, "openbox-rc.xml")], stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and wm.poll() is None:
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=5)
            if b"window id" in probe.stdout:
                return self
            time.sleep(0.1)
        raise RuntimeError("openbox did not come up")

    def stop(self):
        # Each process leads a group of its own, which also holds what it
        # started (the bus's activated services): the whole group goes.
        for p in reversed(self.procs):
            signal_group(p.pid, signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                pass
            signal_group(p.pid, signal.SIGKILL)
            p.wait()
        self.procs.clear()
        self.log.close()


def signal_group(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except ProcessLookupError:
        pass
