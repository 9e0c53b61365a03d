"""A real Wayland session for the end-to-end tests: Debian's GNOME compositor
(mutter) run headless on a virtual monitor, in a D-Bus session and a runtime
folder of its own, with PipeWire for screenshots (mutter's ScreenCast API)
and a keyboard on the seat (mutter's RemoteDesktop API).

Nothing here is shared with another run: the runtime folder is private
(0700) and the bus is started for this session alone."""
import os
import shutil
import subprocess
import tempfile
import threading
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)

# Linux input key codes (evdev) of the keys the tests press.
KEYCODES = {
    "ctrl": 29, "alt": 56, "shift": 42, "super": 125, "Return": 28, "Escape": 1, "Tab": 15,
    "Left": 105, "Right": 106, "Up": 103, "Down": 108, "F5": 63, "F8": 66, "F10": 68,
    "space": 57, "minus": 12, "equal": 13,
    **{c: code for c, code in zip("1234567890", range(2, 12))},
    **{c: code for c, code in zip("qwertyuiop", range(16, 26))},
    **{c: code for c, code in zip("asdfghjkl", range(30, 39))},
    **{c: code for c, code in zip("zxcvbnm", range(44, 51))},
}


class WaylandDisplay:
    backend = "wayland"

    def __init__(self, width=1920, height=1080, scale=1):
        self.width, self.height, self.scale = width, height, scale
        self.procs = []
        self.env = {}
        self._loop = None

    # -- the session -----------------------------------------------------------

    def start(self):
        try:
            return self._start()
        except BaseException:
            self.stop()  # nothing of a half-started session outlives the failure
            raise

    def _start(self):
        self.runtime = tempfile.mkdtemp(prefix="velmora-wl-")
        os.chmod(self.runtime, 0o700)
        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_RUNTIME_DIR", "GDK_BACKEND", "XDG_SESSION_TYPE")}
        base["XDG_RUNTIME_DIR"] = self.runtime
        bus_path = os.path.join(self.runtime, "bus")
        self.bus_address = f"unix:path={bus_path}"
        self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                     f"--address={self.bus_address}"], base)
        self._wait_path(bus_path, "the session bus")
        base["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        # mutter keeps its settings in dconf; a memory backend keeps ours apart.
        base["GSETTINGS_BACKEND"] = "memory"
        self.base_env = base
        self._spawn(["pipewire"], base)
        self._wait_path(os.path.join(self.runtime, "pipewire-0"), "PipeWire")
        self._spawn(["wireplumber"], base)
        self.wayland_name = "wayland-velmora"
        monitor = f"{self.width}x{self.height}"
        self._spawn(["mutter", "--headless", "--wayland", "--no-x11",
                     "--wayland-display", self.wayland_name, "--virtual-monitor", monitor], base,
                    log="mutter.log")
        self._wait_path(os.path.join(self.runtime, self.wayland_name), "mutter")
        self.env = {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.wayland_name,
                    "DBUS_SESSION_BUS_ADDRESS": self.bus_address, "GDK_BACKEND": "wayland",
                    "XDG_SESSION_TYPE": "wayland", "GSETTINGS_BACKEND": "memory"}
        self.bus = dbus.bus.BusConnection(self.bus_address)
        self._wait_name("org.gnome.Mutter.RemoteDesktop")
        self._wait_name("org.gnome.Mutter.ScreenCast")
        if self.scale != 1:
            self._set_scale(self.scale)
        self._start_remote_session()
        return self

    def stop(self):
        try:
            if getattr(self, "rd_session", None):
                self.rd_session.Stop()
        except dbus.DBusException:
            pass
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs = []
        if getattr(self, "runtime", None):
            shutil.rmtree(self.runtime, ignore_errors=True)

    def _spawn(self, argv, env, log=None):
        out = open(os.path.join(self.runtime, log), "w") if log else subprocess.DEVNULL
        self.procs.append(subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT
                                           if log else subprocess.DEVNULL))

    def _wait_path(self, path, what, timeout=120):
        """Waits for the path the last process started makes ready."""
        proc, deadline = self.procs[-1], time.monotonic() + timeout
        while not os.path.exists(path):
            if proc.poll() is not None:
                raise RuntimeError(f"{what} exited with status {proc.returncode} before it was ready")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{what} did not start")
            time.sleep(0.05)

    def _wait_name(self, name, timeout=120):
        deadline = time.monotonic() + timeout
        while not self.bus.name_has_owner(name):
            if time.monotonic() > deadline:
                raise RuntimeError(f"{name} did not appear")
            time.sleep(0.05)

    def _iterate(self, condition, timeout=120):
        ctx = GLib.MainContext.default()
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise RuntimeError("timed out waiting on the compositor")
            ctx.iteration(False)
            time.sleep(0.01)

    def _set_scale(self, scale):
        """Applies `scale` to the virtual monitor, as Settings would."""
        config = dbus.Interface(self.bus.get_object("org.gnome.Mutter.DisplayConfig",
                                                    "/org/gnome/Mutter/DisplayConfig"),
                                "org.gnome.Mutter.DisplayConfig")
        serial, monitors, logical, _ = config.GetCurrentState()
        connector = monitors[0][0][0]
        mode = next(m[0] for m in monitors[0][1] if m[6].get("is-current"))
        config.ApplyMonitorsConfig(serial, 1, [(0, 0, dbus.Double(scale), dbus.UInt32(0), True,
                                                [(connector, mode, {})])], {})

    def _start_remote_session(self):
        rd = dbus.Interface(self.bus.get_object("org.gnome.Mutter.RemoteDesktop",
                                                "/org/gnome/Mutter/RemoteDesktop"),
                            "org.gnome.Mutter.RemoteDesktop")
        path = rd.CreateSession()
        self.rd_session = dbus.Interface(self.bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                                         "org.gnome.Mutter.RemoteDesktop.Session")
        session_id = dbus.Interface(self.bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                                    "org.freedesktop.DBus.Properties").Get(
            "org.gnome.Mutter.RemoteDesktop.Session", "SessionId")
        sc = dbus.Interface(self.bus.get_object("org.gnome.Mutter.ScreenCast",
                                                "/org/gnome/Mutter/ScreenCast"),
                            "org.gnome.Mutter.ScreenCast")
        sc_path = sc.CreateSession({"remote-desktop-session-id": session_id})
        sc_session = dbus.Interface(self.bus.get_object("org.gnome.Mutter.ScreenCast", sc_path),
                                    "org.gnome.Mutter.ScreenCast.Session")
        # The whole virtual monitor, pointer drawn in, as one PipeWire node.
        stream_path = sc_session.RecordMonitor("", {"cursor-mode": dbus.UInt32(0)})
        self.stream = stream_path
        node = {}
        stream = self.bus.get_object("org.gnome.Mutter.ScreenCast", stream_path)
        stream.connect_to_signal("PipeWireStreamAdded", lambda n: node.setdefault("id", int(n)),
                                 dbus_interface="org.gnome.Mutter.ScreenCast.Stream")
        self.rd_session.Start()
        self._iterate(lambda: "id" in node)
        self.node = node["id"]
        # The seat gets its keyboard with the first key sent: send one now, so
        # every window to come finds a keyboard to take the focus with.
        self.key("shift")

    # -- what the tests use ------------------------------------------------------

    def screenshot(self, path, win=None):
        """The whole output as a PNG, through PipeWire."""
        subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", f"path={self.node}",
                        "num-buffers=1", "!", "videoconvert", "!", "pngenc", "!",
                        "filesink", f"location={path}"],
                       env={**self.base_env}, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def key(self, *combos, delay=0.05):
        """Presses each combination ("ctrl+q", "alt+F8", "Left") on the seat's
        keyboard, modifiers first, released in reverse."""
        for combo in combos:
            codes = [KEYCODES[k] for k in combo.split("+")]
            # Sent without waiting for replies: the bus keeps their order,
            # and a compositor busy drawing must not stall the test.
            for c in codes:
                self.rd_session.NotifyKeyboardKeycode(dbus.UInt32(c), True, ignore_reply=True)
                time.sleep(0.01)
            for c in reversed(codes):
                self.rd_session.NotifyKeyboardKeycode(dbus.UInt32(c), False, ignore_reply=True)
                time.sleep(0.01)
            time.sleep(delay)
