"""The trader's first install on a Debian 12 machine that has never built
anything: a minimal root with only the runtime packages the README lists
(no compiler, no -dev package), where an ordinary user unpacks the install
bundle, runs `install`, starts the shell, sees the platform page load, and
lets it update itself to the next version from a local update server. And a
root without those packages, where `install` names them and writes nothing.

Run as root (mmdebstrap, mount namespaces, chroot): `make runtime-test`.
The display is the host's Xvfb, its socket bound into the root: it is test
tooling, not part of the runtime. The servers run on the host's loopback,
which the root shares."""
import os
import re
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)
from conftest import BUILD, PLATFORM_PORT, UPDATE_PORT, wait_for  # noqa: E402
from fixture_server import FixtureServer  # noqa: E402
from runtime_root import cached_root, enter_command  # noqa: E402
from x11 import Display  # noqa: E402

TOOL = os.path.join(ROOT, "tools", "velmora-release")
KEY = os.path.join(ROOT, "demo", "keys", "demo.key")
PROMPT = "Atualização disponível"
PAGE = """<!doctype html><meta charset="utf-8"><title>plataforma</title>
<script>addEventListener("load", () => fetch("/report", {method: "POST",
  body: JSON.stringify({event: "load", agent: navigator.userAgent})}));</script>"""
APP = "/home/trader/.local/opt/velmora-ft"


def runtime_packages():
    """The list in the README's install section, as a trader reads it."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    block = re.search(r"<!-- runtime-packages -->\n(.*?)<!-- /runtime-packages -->", text, re.S)
    assert block, "the README lists no runtime packages"
    return block.group(1).split()


def install_folder(tmp, binary_dir):
    folder = os.path.join(tmp, "velmora-ft")
    os.makedirs(folder)
    shutil.copy2(os.path.join(binary_dir, "velmora-desktop"), folder)
    shutil.copy2(os.path.join(BUILD, "velmora-swap"), folder)
    return folder


def release(tmp, binary_dir, version):
    out = os.path.join(tmp, "out")
    subprocess.run([TOOL, "--install-dir", install_folder(tmp, binary_dir), "--version", version,
                    "--secret-key", KEY, "--out", out,
                    "--base-url", f"http://localhost:{UPDATE_PORT}/pacotes"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    return out


@pytest.fixture(scope="module")
def bundle(tmp_path_factory):
    """The 0.2.0 install bundle, unpacked where the root's user can read it."""
    tmp = str(tmp_path_factory.mktemp("bundle"))
    out = release(tmp, BUILD, "0.2.0")
    name = next(p for p in os.listdir(out) if p.endswith("-install.tar.gz"))
    place = os.path.join(tmp, "unpacked")
    os.makedirs(place)
    subprocess.run(["tar", "-xzf", os.path.join(out, name), "-C", place], check=True)
    for d, _, _ in os.walk(tmp):
        os.chmod(d, 0o755)
    os.chmod(tmp, 0o755)
    return place, "/bundle/" + name[:-len(".tar.gz")]


@pytest.fixture(scope="module")
def servers(tmp_path_factory):
    platform = FixtureServer(PLATFORM_PORT).start()
    platform.serve_page("/", PAGE)
    updates = FixtureServer(UPDATE_PORT).start()
    out = release(str(tmp_path_factory.mktemp("next")), os.path.join(BUILD, "next"), "0.3.0")
    for name in os.listdir(out):
        path = "/latest.json" if name == "latest.json" else f"/pacotes/{name}"
        with open(os.path.join(out, name), "rb") as f:
            updates.routes[path] = (200, {}, f.read())
    yield platform, updates
    platform.stop()
    updates.stop()


@pytest.fixture(scope="module")
def display():
    d = Display().start()
    yield d
    d.stop()


def enter(root, tmp_path, bundle, display, script):
    layer = tmp_path / "layer"
    layer.mkdir()
    env = {"HOME": "/home/trader", "USER": "trader", "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
           "DISPLAY": display.env["DISPLAY"], "XDG_RUNTIME_DIR": "/tmp/run-trader",
           "NO_AT_BRIDGE": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
    return enter_command(root, str(layer), bundle[0], env, ["/bin/bash", "-c", script])


LISTING = "find /home/trader /tmp -mindepth 1 -not -path '/tmp/.X11-unix*' -not -name before | sort"


def test_without_the_runtime_install_names_the_packages_and_writes_nothing(
        tmp_path, bundle, display):
    root = cached_root([])
    script = (f"{LISTING} >/tmp/before; {bundle[1]}/install; echo \"exit $?\"; "
              f"{LISTING} | diff /tmp/before - && echo same")
    done = subprocess.run(enter(root, tmp_path, bundle, display, script), capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=600)
    assert done.stdout.splitlines()[-2:] == ["exit 1", "same"], done.stdout + done.stderr
    asked = done.stderr.split("sudo apt-get install", 1)[1].split("\n", 1)[0].split()
    assert {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl3-gnutls", "libsodium23",
            "libarchive13"} <= set(asked), done.stderr
    assert set(asked) <= set(runtime_packages()) | {"libjavascriptcoregtk-4.1-0", "libsoup-3.0-0",
                                                    "libgdk-pixbuf-2.0-0", "libglib2.0-0"}, asked
    assert "Nothing was installed." in done.stderr


def test_with_the_runtime_it_installs_runs_and_updates_itself(tmp_path, bundle, display, servers):
    platform, updates = servers
    root = cached_root(runtime_packages())
    # No compiler and no development files: only what the README lists.
    with open(os.path.join(root, "var/lib/dpkg/status")) as f:
        installed = re.findall(r"^Package: (\S+)", f.read(), re.M)
    assert not [p for p in installed if p.endswith("-dev") or p in ("gcc", "g++", "cpp", "clang")]
    assert not os.path.exists(os.path.join(root, "usr/bin/cc"))
    script = (f"mkdir -m 0700 /tmp/run-trader && {bundle[1]}/install && "
              f"exec {APP}/velmora-desktop")
    log = open(tmp_path / "root.log", "w")
    proc = subprocess.Popen(enter(root, tmp_path, bundle, display, script), stdout=log,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    relaunched = None
    try:
        first = platform.wait_report(lambda r: r.get("event") == "load")
        assert "WebKit" in first["agent"]
        prompt = display.wait_window(PROMPT)
        display.xdotool("windowactivate", "--sync", str(prompt))
        display.xdotool("key", "--clearmodifiers", "Return")  # "Instalar"
        # The old shell exits, the new one opens the page again.
        assert proc.wait(120) == 0, open(tmp_path / "root.log").read()
        wait_for(lambda: len([r for r in platform.reports if r.get("event") == "load"]) == 2,
                 what="the updated shell's page")
        pid = wait_for(lambda: display.run("xdotool", "search", "--onlyvisible", "--name",
                                           "^Velmora FT$", "getwindowpid", check=False)
                       .stdout.split(), what="the relaunched window")[0]
        relaunched = int(pid)
        with open(f"/proc/{relaunched}/exe", "rb") as running, \
                open(os.path.join(BUILD, "next", "velmora-desktop"), "rb") as new:
            assert running.read() == new.read()
        with open(f"/proc/{relaunched}/root{APP}/velmora-desktop", "rb") as installed, \
                open(os.path.join(BUILD, "next", "velmora-desktop"), "rb") as new:
            assert installed.read() == new.read()
        assert "/pacotes/velmora-ft-0.3.0-linux-" in " ".join(updates.paths_requested())
    finally:
        if relaunched:
            try:
                os.kill(relaunched, 15)
            except ProcessLookupError:
                pass
        if proc.poll() is None:
            proc.terminate()
            proc.wait(30)
        log.close()
