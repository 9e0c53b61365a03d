import atexit
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixture_server import FixtureServer  # noqa: E402
from x11 import Display  # noqa: E402

BUILD = os.environ.get("VELMORA_BUILD_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "test")
BINARY = os.path.abspath(os.path.join(BUILD, "velmora-desktop"))


def _cache(name, default):
    """A build setting of the build under test, read from its CMake cache."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return default


PLATFORM_ORIGIN = _cache("VELMORA_PLATFORM_ORIGIN", "http://localhost:47811")
PLATFORM_PORT = int(PLATFORM_ORIGIN.rsplit(":", 1)[1].strip("/"))
UPDATE_ENDPOINT = _cache("VELMORA_UPDATE_ENDPOINT", "http://localhost:47812/latest.json")
UPDATE_PORT = int(UPDATE_ENDPOINT.split("://", 1)[1].split("/", 1)[0].rsplit(":", 1)[1])
IDENTIFIER = _cache("VELMORA_IDENTIFIER", "com.velmora.testingapp")
SOCKET_NAME = IDENTIFIER.replace(".", "_").replace("-", "_") + "_si.sock"
# Every shell of the suite gets this runtime folder (a per-user folder of mode
# 0700, as a login session has), so its socket lives here; a test that takes
# the folder away (env={"XDG_RUNTIME_DIR": None}) gets TMP_SOCKET instead.
RUNTIME_DIR = tempfile.mkdtemp(prefix="velmora-run-")
atexit.register(shutil.rmtree, RUNTIME_DIR, True)
SOCKET = os.path.join(RUNTIME_DIR, SOCKET_NAME)
TMP_SOCKET = "/tmp/" + SOCKET_NAME


# How long any wait of the suite may last before it counts as a failure. It is
# a bound, never a pace: every wait returns as soon as its state is there, so
# it can be far longer than this machine needs; a busy or slower machine (two
# cores, both taken) still passes.
PATIENCE = 120.0


def wait_for(predicate, timeout=PATIENCE, what="condition"):
    """The predicate's first true value, asked every 0.2 s until the time-out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


@pytest.fixture(scope="session")
def display():
    d = Display().start()
    yield d
    d.stop()


@pytest.fixture(scope="session")
def _platform_server():
    s = FixtureServer(PLATFORM_PORT).start()
    yield s
    s.stop()


@pytest.fixture
def platform(_platform_server):
    """The platform origin's server, emptied for each test."""
    _platform_server.reset()
    yield _platform_server


@pytest.fixture(scope="session")
def _update_server():
    s = FixtureServer(UPDATE_PORT).start()
    yield s
    s.stop()


@pytest.fixture
def update_server(_update_server):
    """The update endpoint: answers 204 (no update) unless a test says otherwise."""
    _update_server.reset()
    _update_server.routes["/latest.json"] = (204, {}, b"")
    yield _update_server


class Shell:
    """One run of the real binary, with a home of its own."""

    def __init__(self, display, home, binary=BINARY, args=(), env=None):
        self.display = display
        self.home = home
        self.record = os.path.join(home, "opened.jsonl")
        self.stderr_path = os.path.join(home, f"stderr-{time.monotonic_ns()}.txt")
        full_env = {
            # A display that brings its own runtime folder (a Wayland
            # session) keeps it: the compositor's socket lives there.
            **os.environ, "XDG_RUNTIME_DIR": RUNTIME_DIR, **display.env,
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DOWNLOAD_DIR": os.path.join(home, "Downloads"),
            "VELMORA_TEST_RECORD": self.record,
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        }
        full_env.update(env or {})
        full_env = {k: v for k, v in full_env.items() if v is not None}  # None: unset
        self.env = full_env
        self.stderr_file = open(self.stderr_path, "w")
        self.proc = subprocess.Popen([binary, *args], env=full_env, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr_file)
        self.window = None

    def wait_window(self, timeout=PATIENCE):
        self.window = self.display.wait_window("Velmora FT", pid=self.proc.pid, timeout=timeout)
        return self.window

    def wait_exit(self, timeout=PATIENCE):
        return self.proc.wait(timeout)

    def stderr(self):
        self.stderr_file.flush()
        with open(self.stderr_path) as f:
            return f.read()

    def opened(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [json.loads(line) for line in f if line.strip()]

    def key(self, *keys):
        """Types keys into the focused window through XTEST, as a user does
        (keys sent to a window with XSendEvent never reach GTK's accelerators)."""
        self.display.xdotool("windowactivate", "--sync", str(self.window))
        self.display.xdotool("key", "--clearmodifiers", "--delay", "40", *keys)

    def close(self):
        """Asks the window manager to close the window (Alt+F4 in openbox)."""
        self.display.xdotool("windowactivate", "--sync", str(self.window), check=False)
        self.display.xdotool("key", "--clearmodifiers", "alt+F4")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr_file.close()


@pytest.fixture(scope="session")
def faults(tmp_path_factory):
    """The fault injectors of faults/, compiled for this machine."""
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "faults")
    out = tmp_path_factory.mktemp("faults")
    built = {
        "kill_on_state_write": (str(out / "kill_on_state_write.so"),
                                ["-shared", "-fPIC", "kill_on_state_write.c", "-ldl"]),
        "no_exec_memfd": (str(out / "no-exec-memfd"), ["no_exec_memfd.c"]),
    }
    for target, args in built.values():
        subprocess.run(["cc", "-O2", "-Wall", "-o", target, *args], cwd=src, check=True)
    return {name: target for name, (target, _) in built.items()}


@pytest.fixture
def home():
    d = tempfile.mkdtemp(prefix="velmora-home-")
    yield d
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture
def launch(display, home, platform, update_server):
    """Starts the shell; every shell started is stopped at the end of the test."""
    shells = []
    _remove_own_sockets()

    def start(**kwargs):
        s = Shell(display, kwargs.pop("home", home), **kwargs)
        shells.append(s)
        return s

    yield start
    for s in shells:
        s.stop()
    _remove_own_sockets()


def _remove_own_sockets():
    """Removes what a killed shell of ours left; another user's file in /tmp
    is that user's business."""
    for path in (SOCKET, TMP_SOCKET):
        try:
            if os.lstat(path).st_uid == os.geteuid():
                os.unlink(path)
        except FileNotFoundError:
            pass
