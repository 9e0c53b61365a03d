"""The trader's install on Debian 12 as the package manager does it: a
minimal root that has run `apt-get update` (its lists and the archive's
packages fetched beforehand, nothing of the runtime installed), where
`apt-get install ./velmora-ft_0.2.0_amd64.deb` brings the libraries and the
shell, the shell shows the platform page, updates itself to 0.3.0 through
its Debian package and dpkg (the root helper run through a stand-in for
pkexec), and `apt-get purge` takes everything under /opt/velmora-ft away
while the user's own state stays.

Run as root (mmdebstrap, mount namespaces, chroot): `make runtime-test`."""
import os
import re
import shutil
import socket
import subprocess
import sys
import threading

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_runtime_only import PAGE, PROMPT, TOOL, KEY, runtime_packages  # noqa: E402
from conftest import BUILD, PLATFORM_PORT, UPDATE_PORT, wait_for  # noqa: E402
from fixture_server import FixtureServer  # noqa: E402
from runtime_root import cached_root, enter_command  # noqa: E402
from x11 import Display  # noqa: E402

DEB_ARCH = {"x86_64": "amd64", "aarch64": "arm64"}.get(os.uname().machine, os.uname().machine)
DEB = f"velmora-ft_0.2.0_{DEB_ARCH}.deb"
ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": "/root",
       "DEBIAN_FRONTEND": "noninteractive"}
# What the shell runs with: the ordinary user's environment.
TRADER = ("setpriv --reuid=1000 --regid=1000 --clear-groups env HOME=/home/trader USER=trader "
          "PATH=/usr/local/bin:/usr/bin:/bin "
          "XDG_RUNTIME_DIR=/tmp/run-trader NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 "
          "DISPLAY={display}")


# Stands in for the polkit prompt only (the root has no python): tells the
# runner its pid and the command, a line each; the runner runs the command as root in this
# root with this process's standard input, and answers its exit status.
# The answer is read with -u: a read redirected from 3 would swap standard
# input out while it waits, just when the runner opens it.
PKEXEC = """#!/bin/bash
exec 3<>/dev/tcp/127.0.0.1/{port}
printf '%s\\n' "$$" "$@" end >&3
read -r -u 3 status
exit "${{status:-1}}"
"""


class RootRunner:
    """Runs what the pkexec stand-in hands over, as root, inside the root the
    caller runs in (its mount namespace and root folder), with the caller's
    own standard input: the sealed file the shell wrote."""

    def __init__(self):
        self.commands, self.errors = [], []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                # One line each (none of them holds a line feed): the pid, the
                # command, "end".
                data = b""
                while not data.endswith(b"\nend\n"):
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                pid, *argv = data.decode().split("\n")[:-2]
                self.commands.append(argv)
                try:
                    with open(f"/proc/{pid}/fd/0", "rb") as given:
                        done = subprocess.run(["nsenter", "--target", pid, "--mount", "--root",
                                               "--", *argv], stdin=given, capture_output=True,
                                              text=True)
                    self.errors.append(done.stderr)
                    status = done.returncode
                except OSError as e:
                    try:
                        held = {fd: os.readlink(f"/proc/{pid}/fd/{fd}")
                                for fd in os.listdir(f"/proc/{pid}/fd")}
                    except OSError:
                        held = {}
                    self.errors.append(f"runner: {e}; its descriptors {held}; got {data[:120]!r}")
                    status = 1
                conn.sendall(f"{status}\n".encode())

    def close(self):
        self.sock.close()


def release(tmp, binary_dir, version):
    """The release of the programs in `binary_dir` (each version's helper
    beside its program, where the build has one)."""
    folder = os.path.join(tmp, "velmora-ft")
    os.makedirs(folder)
    for name in ("velmora-desktop", "velmora-swap"):
        own = os.path.join(binary_dir, name)
        shutil.copy2(own if os.path.exists(own) else os.path.join(BUILD, name), folder)
    out = os.path.join(tmp, "out")
    subprocess.run([TOOL, "--install-dir", folder, "--version", version, "--secret-key", KEY,
                    "--out", out, "--base-url", f"http://localhost:{UPDATE_PORT}/pacotes"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    for d, _, _ in os.walk(tmp):
        os.chmod(d, 0o755)
    return out


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    return release(str(tmp_path_factory.mktemp("deb")), BUILD, "0.2.0")


@pytest.fixture(scope="module")
def updates(tmp_path_factory):
    """The update server offering 0.3.0, and the 0.3.0 Debian package."""
    out = release(str(tmp_path_factory.mktemp("next")), os.path.join(BUILD, "next"), "0.3.0")
    server = FixtureServer(UPDATE_PORT).start()
    for name in os.listdir(out):
        path = "/latest.json" if name == "latest.json" else f"/pacotes/{name}"
        with open(os.path.join(out, name), "rb") as f:
            server.routes[path] = (200, {}, f.read())
    yield server, os.path.join(out, f"velmora-ft_0.3.0_{DEB_ARCH}.deb")
    server.stop()


def program_in(deb, tmp_path):
    """The velmora-desktop a Debian package installs."""
    return subprocess.run(f"dpkg-deb --fsys-tarfile {deb} | tar -xO ./opt/velmora-ft/velmora-desktop",
                          shell=True, check=True, capture_output=True).stdout


@pytest.fixture(scope="module")
def display():
    d = Display().start()
    yield d
    d.stop()


def test_apt_installs_the_shell_which_updates_through_dpkg_and_purge_takes_it_away(
        tmp_path, packages, updates, display):
    server, next_deb = updates
    root = cached_root([], downloaded=runtime_packages())
    platform = FixtureServer(PLATFORM_PORT).start()
    platform.serve_page("/", PAGE)
    runner = RootRunner()
    with open(os.path.join(packages, "pkexec"), "w") as f:
        f.write(PKEXEC.format(port=runner.port))
    trader = TRADER.format(display=display.env["DISPLAY"])
    script = f"""set -eux
apt-get install --yes --no-install-recommends /bundle/{DEB}
dpkg-query -W -f='installed ${{Package}} ${{Version}}\\n' velmora-ft libwebkit2gtk-4.1-0
install -m 0755 /bundle/pkexec /usr/local/bin/pkexec
mkdir -m 0700 /tmp/run-trader && chown trader: /tmp/run-trader
{trader} velmora-ft || echo "shell exit $?"
# The relaunched shell runs on until the test is done with it.
for i in $(seq 1200); do test -e /tmp/done && break; sleep 0.5; done
dpkg-query -W -f='now ${{Package}} ${{Version}}\\n' velmora-ft
dpkg -V velmora-ft && echo "verified"
find /home/trader -type f | sort >/tmp/home-before
apt-get purge --yes velmora-ft
dpkg-query -W velmora-ft 2>/dev/null || echo "no velmora-ft"
test -e /opt/velmora-ft || echo "no /opt/velmora-ft"
find /home/trader -type f | sort | diff /tmp/home-before - && echo "home kept"
wc -l </tmp/home-before | sed 's/^/home files /'
"""
    layer = tmp_path / "layer"
    layer.mkdir()
    log = open(tmp_path / "root.log", "w")
    proc = subprocess.Popen(enter_command(root, str(layer), packages, ENV,
                                          ["/bin/bash", "-c", script], user="0:0"),
                            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    relaunched = None
    try:
        first = platform.wait_report(lambda r: r.get("event") == "load")
        assert "WebKit" in first["agent"]
        prompt = display.wait_window(PROMPT)
        display.xdotool("windowactivate", "--sync", str(prompt))
        display.xdotool("key", "--clearmodifiers", "Return")  # "Instalar"
        wait_for(lambda: len([r for r in platform.reports if r.get("event") == "load"]) == 2,
                 what="the updated shell's page")
        relaunched = int(wait_for(lambda: display.run(
            "xdotool", "search", "--onlyvisible", "--name", "^Velmora FT$", "getwindowpid",
            check=False).stdout.split(), what="the relaunched window")[0])
        # (Seen from outside the root: the root's own path comes first.)
        assert os.readlink(f"/proc/{relaunched}/exe").endswith("/opt/velmora-ft/velmora-desktop")
        with open(f"/proc/{relaunched}/exe", "rb") as running:
            assert running.read() == program_in(next_deb, tmp_path)
        assert [c[1:3] for c in runner.commands] == [["install-deb", "0.3.0"]], runner.commands
        assert f"/pacotes/velmora-ft_0.3.0_{DEB_ARCH}.deb" in server.paths_requested()
        open(f"/proc/{relaunched}/root/tmp/done", "w").close()
        os.kill(relaunched, 15)
        relaunched = None
        assert proc.wait(600) == 0
    finally:
        print("privileged steps:", runner.commands, runner.errors)
        if relaunched:
            os.kill(relaunched, 15)
        if proc.poll() is None:
            proc.kill()
            proc.wait(30)
        log.close()
        platform.stop()
        runner.close()
    out = open(tmp_path / "root.log").read()
    lines = out.splitlines()
    assert "installed velmora-ft 0.2.0" in lines, out
    # apt brought the runtime: the root had none of it.
    assert any(re.fullmatch(r"installed libwebkit2gtk-4\.1-0 \S+", l) for l in lines), out
    assert "now velmora-ft 0.3.0" in lines and "verified" in lines, out
    assert "no velmora-ft" in lines and "no /opt/velmora-ft" in lines, out
    assert "home kept" in lines and "home files 0" not in lines, out
