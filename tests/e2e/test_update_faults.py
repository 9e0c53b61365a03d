"""An update on an unhealthy machine must never break the install: a full
disk, hostile packages, a kill at each step, a system-wide install updated by
an ordinary user, and a replayed signature. The real binary each time, with a
loopback update server and packages signed by the minisign tool."""
import base64
import gzip
import io
import json
import os
import pwd
import shutil
import socket
import stat
import subprocess
import tarfile
import tempfile
import threading
import time

import pytest

from conftest import BUILD, IDENTIFIER, TMP_SOCKET, UPDATE_PORT, wait_for

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
KEY = os.path.join(ROOT, "demo", "keys", "demo.key")
PROMPT = "Atualização disponível"
OLD = os.path.join(BUILD, "velmora-desktop")
NEW = os.path.join(BUILD, "next", "velmora-desktop")
LATER = os.path.join(BUILD, "later", "velmora-desktop")  # 0.4.0
ARCH = os.uname().machine
UNBOUND = ("atualização: The update signature does not specify the version it was signed for, "
           "which `requireSignedVersion` requires. Re-sign and re-publish this release, or "
           "disable `requireSignedVersion`.\n")

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="mount namespaces, ptrace and other "
                                "users need root (CI runs these as root)")


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def make_install(folder, binary):
    os.makedirs(folder)
    shutil.copy2(binary, folder)
    shutil.copy2(os.path.join(BUILD, "velmora-swap"), folder)
    return folder


def sign(path, comment):
    """The Base64 of the demo key's minisign signature of the file at `path`."""
    subprocess.run(["minisign", "-S", "-s", KEY, "-m", path, "-x", path + ".sig", "-t", comment],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    with open(path + ".sig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def publish(server, work, package, version, comment=None):
    """Signs `package` (bytes) with the demo key and announces it as `version`."""
    os.makedirs(work, exist_ok=True)
    name = f"velmora-ft-{version}-linux-{ARCH}.tar.gz"
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(package)
    signature = sign(path, comment or f"timestamp:{int(time.time())}\tfile:{name}\tversion:{version}")
    entry = {"url": f"http://localhost:{UPDATE_PORT}/pacotes/{name}", "signature": signature}
    manifest = {"version": version, "platforms": {f"linux-{ARCH}-app": entry, f"linux-{ARCH}": entry}}
    server.routes["/latest.json"] = (200, {"Content-Type": "application/json"},
                                     json.dumps(manifest).encode())
    server.routes[f"/pacotes/{name}"] = (200, {"Content-Type": "application/gzip"}, package)


def release_of(binary, top="velmora-ft", links=()):
    """A package as the release tool makes it: one top folder, root-owned
    entries; `links` adds (path, target) symbolic links below the top."""
    out = io.BytesIO()
    # Each version's helper beside its program: the helper installs only
    # versions newer than its own.
    helper = os.path.join(os.path.dirname(binary), "velmora-swap")
    if not os.path.exists(helper):
        helper = os.path.join(BUILD, "velmora-swap")
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        for name in (binary, helper):
            info = tar.gettarinfo(name, arcname=f"{top}/{os.path.basename(name)}")
            info.uid = info.gid = 0
            with open(name, "rb") as f:
                tar.addfile(info, f)
        for path, target in links:
            info = tarfile.TarInfo(f"{top}/{path}")
            info.type, info.linkname, info.mode = tarfile.SYMTYPE, target, 0o777
            tar.addfile(info)
    return out.getvalue()


def accept(display):
    prompt = display.wait_window(PROMPT)
    display.xdotool("windowactivate", "--sync", str(prompt))
    display.xdotool("key", "--clearmodifiers", "Return")  # the first button is the default


def update_lines(shell):
    return [line for line in shell.stderr().splitlines(keepends=True) if "atualiza" in line]


def kill_relaunched(folder):
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink(f"/proc/{pid}/exe").startswith(folder):
                    os.kill(int(pid), 9)
            except OSError:
                pass


@pytest.fixture
def place(tmp_path):
    """An install of 0.2.0 and a temporary folder of its own, on one file system."""
    base = tmp_path / "place"
    folder = make_install(str(base / "opt" / "velmora-ft"), OLD)
    (base / "tmp").mkdir()
    yield {"folder": folder, "tmp": str(base / "tmp"), "parent": str(base / "opt")}
    kill_relaunched(folder)


def leftovers(place):
    return sorted(os.listdir(place["tmp"])) + sorted(
        n for n in os.listdir(place["parent"]) if n != "velmora-ft")


def test_an_unbound_signature_announced_as_a_higher_version_is_refused(launch, display, update_server,
                                                                      place, tmp_path):
    # Signed without a version, as old releases were, and replayed as 9.9.9.
    publish(update_server, str(tmp_path / "www"), release_of(NEW), "9.9.9",
            comment=f"timestamp:{int(time.time())}\tfile:velmora-ft.tar.gz")
    shell = launch(binary=os.path.join(place["folder"], "velmora-desktop"), env={"TMPDIR": place["tmp"]})
    shell.wait_window()
    accept(display)
    wait_for(lambda: update_lines(shell), what="the error line")
    assert update_lines(shell) == [UNBOUND]
    assert shell.proc.poll() is None
    assert same_file(os.path.join(place["folder"], "velmora-desktop"), OLD)


def oversized_package():
    """A package whose one file says it unpacks past the 2 GiB cap; its data
    need not follow, as nothing may be written before the cap is checked."""
    info = tarfile.TarInfo("velmora-ft/velmora-desktop")
    info.size = 2 * 1024 ** 3 + 1
    info.mode = 0o755
    return gzip.compress(info.tobuf(tarfile.GNU_FORMAT) + b"\0" * 65536)


def many_entries_package():
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", compresslevel=1) as tar:
        for i in range(100_001):
            tar.addfile(tarfile.TarInfo(f"velmora-ft/e{i}"))
    return out.getvalue()


@pytest.mark.parametrize("package, line", [
    (oversized_package, "atualização: refusing the package: it unpacks to more than 2147483648 bytes, "
                        "the cap on total size\n"),
    (many_entries_package, "atualização: refusing the package: it holds more than 100000 entries, "
                           "the cap on entries\n"),
])
def test_a_package_over_a_cap_is_refused_and_changes_nothing(launch, display, update_server, place,
                                                             tmp_path, package, line):
    publish(update_server, str(tmp_path / "www"), package(), "0.3.0")
    shell = launch(binary=os.path.join(place["folder"], "velmora-desktop"), env={"TMPDIR": place["tmp"]})
    shell.wait_window()
    accept(display)
    wait_for(lambda: update_lines(shell), what="the error line")
    assert update_lines(shell) == [line]
    assert shell.proc.poll() is None
    assert same_file(os.path.join(place["folder"], "velmora-desktop"), OLD)
    assert leftovers(place) == []


def test_a_link_leading_out_through_another_link_is_refused_and_changes_nothing(
        launch, display, update_server, place, tmp_path):
    # Each link alone stays inside; followed through `up`, x.so leads out.
    links = [("lib/up", ".."), ("lib/x.so", "up/../../elsewhere")]
    publish(update_server, str(tmp_path / "www"), release_of(NEW, links=links), "0.3.0")
    shell = launch(binary=os.path.join(place["folder"], "velmora-desktop"), env={"TMPDIR": place["tmp"]})
    shell.wait_window()
    accept(display)
    wait_for(lambda: update_lines(shell), what="the error line")
    assert update_lines(shell) == [
        'atualização: refusing to unpack "lib/x.so": symbolic link to outside the package\n']
    assert shell.proc.poll() is None
    assert same_file(os.path.join(place["folder"], "velmora-desktop"), OLD)
    assert leftovers(place) == []


@needs_root
@pytest.mark.parametrize("package, line", [
    (oversized_package, "velmora-swap: refusing the package: it unpacks to more than 2147483648 "
                        "bytes, the cap on total size\n"),
    (many_entries_package, "velmora-swap: refusing the package: it holds more than 100000 entries, "
                           "the cap on entries\n"),
])
def test_the_root_helper_refuses_a_signed_package_over_a_cap_and_leaves_nothing(tmp_path, package, line):
    # The helper does not rely on the user's process having refused it.
    folder = make_install(str(tmp_path / "opt" / "velmora-ft"), OLD)
    path = str(tmp_path / "package.tar.gz")
    with open(path, "wb") as f:
        f.write(package())
    signature = sign(path, f"timestamp:1\tfile:velmora-ft-0.3.0-linux-{ARCH}.tar.gz\tkind:update"
                           "\tversion:0.3.0")
    with open(path, "rb") as stdin:
        done = subprocess.run([os.path.join(folder, "velmora-swap"), "install", "0.3.0", signature],
                              stdin=stdin, capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (1, line)
    assert os.listdir(tmp_path / "opt") == ["velmora-ft"]
    assert sorted(os.listdir(folder)) == ["velmora-desktop", "velmora-swap"]
    assert same_file(os.path.join(folder, "velmora-desktop"), OLD)


@needs_root
def test_a_full_disk_stops_the_update_and_the_installed_version_still_starts(launch, display, update_server,
                                                                            tmp_path):
    publish(update_server, str(tmp_path / "www"), release_of(NEW), "0.3.0")
    disk = str(tmp_path / "disk")
    os.makedirs(disk)
    # A private mount namespace holds a file system with room for the
    # installed version (program and helper) and half of the new one.
    helper = os.path.join(BUILD, "velmora-swap")
    installed = os.path.getsize(OLD) + os.path.getsize(helper)
    new = os.path.getsize(NEW) + os.path.getsize(helper)
    room = (installed + new // 2) // 2 ** 20 + 2
    holder = subprocess.Popen(
        ["unshare", "--mount", "--propagation", "private", "--", "sh", "-ec",
         'mount -t tmpfs -o size="$1"m tmpfs "$2"; mkdir -p "$2/opt/velmora-ft" "$2/tmp";'
         'cp "$3" "$4" "$2/opt/velmora-ft/"; echo ready; exec sleep 600',
         "sh", str(room), disk, OLD, helper],
        stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "ready\n"
        inside = f"/proc/{holder.pid}/root{disk}"
        folder = os.path.join(disk, "opt", "velmora-ft")

        def start():
            return launch(binary="/usr/bin/nsenter",
                          args=["-t", str(holder.pid), "-m", "--", os.path.join(folder, "velmora-desktop")],
                          env={"TMPDIR": os.path.join(disk, "tmp")})

        shell = start()
        shell.wait_window()
        accept(display)
        wait_for(lambda: update_lines(shell), what="the error line")
        lines = update_lines(shell)
        assert len(lines) == 1 and lines[0].startswith(
            "atualização: not enough free space to unpack the update: it needs "), lines
        assert shell.proc.poll() is None
        assert same_file(f"{inside}/opt/velmora-ft/velmora-desktop", OLD)
        assert os.listdir(f"{inside}/tmp") == []
        shell.stop()
        # What is installed still starts.
        start().wait_window()
    finally:
        holder.kill()
        holder.wait()


# The steps where the test build's installer kills itself when told to
# (VELMORA_TEST_KILL_AT): after the first entry is unpacked, once the staged
# tree is on disk, right after the exchange, and once the cleanup has begun;
# with the version each must leave installed.
KILL_STEPS = [("unpacking", OLD), ("flushed", OLD), ("exchanged", NEW), ("cleanup", NEW)]


@pytest.mark.parametrize("step, survivor", KILL_STEPS)
def test_a_kill_at_any_step_leaves_a_version_that_starts_and_the_next_update_cleans_up(
        launch, display, update_server, place, tmp_path, step, survivor):
    from conftest import SOCKET
    publish(update_server, str(tmp_path / "www"), release_of(NEW), "0.3.0")
    binary = os.path.join(place["folder"], "velmora-desktop")
    shell = launch(binary=binary, env={"TMPDIR": place["tmp"], "VELMORA_TEST_KILL_AT": step})
    shell.wait_window()
    accept(display)
    assert shell.proc.wait(120) == -9, shell.stderr()  # killed, never relaunched
    if os.path.exists(SOCKET):
        os.unlink(SOCKET)
    left = leftovers(place)
    assert left and all(n[:-6] in ("shell_updated_app", "shell_current_app") for n in left), left

    # One whole version is installed, and it starts.
    assert sorted(os.listdir(place["folder"])) == ["velmora-desktop", "velmora-swap"]
    assert same_file(binary, survivor)
    # Each version ships its own helper, built beside its program.
    assert same_file(os.path.join(place["folder"], "velmora-swap"),
                     os.path.join(os.path.dirname(survivor), "velmora-swap"))
    # A later version, so the update is offered whichever version survived.
    publish(update_server, str(tmp_path / "www2"), release_of(LATER), "0.4.0")
    again = launch(binary=binary, env={"TMPDIR": place["tmp"]})
    again.wait_window()
    assert os.readlink(f"/proc/{again.proc.pid}/exe") == binary
    # The next update removes what the killed one left.
    accept(display)
    assert again.wait_exit() == 0, again.stderr()
    assert update_lines(again) == []
    assert same_file(binary, LATER)
    assert leftovers(place) == []


FAKE_PKEXEC = """#!/usr/bin/python3
# Stands in for the polkit prompt only: hands the command and its standard
# input (the descriptor itself) to a root runner, and exits with its status.
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect({sock!r})
socket.send_fds(s, ["\\0".join(sys.argv[1:]).encode()], [0])
s.shutdown(socket.SHUT_WR)
sys.exit(int(s.recv(16) or b"1"))
"""


class RootRunner:
    """Runs what the fake pkexec hands over, as root, exactly as given, with
    the caller's standard input; `before` runs first, while the caller waits
    as it would at the password prompt."""

    def __init__(self, path, before=None):
        self.commands = []
        self.errors = []
        self.before = before
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.bind(path)
        os.chmod(path, 0o666)
        self.sock.listen(4)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data, fds, _, _ = socket.recv_fds(conn, 65536, 1)
                while chunk := conn.recv(65536):
                    data += chunk
                argv = data.decode().split("\0")
                self.commands.append(argv)
                if self.before:
                    self.before()
                done = subprocess.run(argv, stdin=fds[0] if fds else subprocess.DEVNULL,
                                      capture_output=True, text=True)
                for fd in fds:
                    os.close(fd)
                self.errors.append(done.stderr)
                conn.sendall(str(done.returncode).encode())

    def close(self):
        self.sock.close()


class SystemWide:
    """0.2.0 installed by root under /tmp/velmora-system-*/opt (no folder on
    the way the user may change), a temporary folder for the user, and the
    fake pkexec first in the user's PATH."""

    def __init__(self, user, before=None):
        self.user = user
        self.base = tempfile.mkdtemp(prefix="velmora-system-", dir="/tmp")
        os.chmod(self.base, 0o755)
        self.opt = os.path.join(self.base, "opt")
        self.folder = make_install(os.path.join(self.opt, "velmora-ft"), OLD)
        for d in (self.opt, self.folder):
            os.chmod(d, 0o755)
        self.tmp = os.path.join(self.base, "tmp")
        os.mkdir(self.tmp)
        os.chmod(self.tmp, 0o1777)
        self.home = os.path.join(self.base, "home")
        os.mkdir(self.home)
        os.chown(self.home, user.pw_uid, user.pw_gid)
        self.tools = os.path.join(self.base, "bin")
        os.mkdir(self.tools)
        with open(os.path.join(self.tools, "pkexec"), "w") as f:
            f.write(FAKE_PKEXEC.format(sock=os.path.join(self.base, "pkexec.sock")))
        os.chmod(os.path.join(self.tools, "pkexec"), 0o755)
        self.runner = RootRunner(os.path.join(self.base, "pkexec.sock"), before)

    def launch(self, launch, enter=()):
        """The installed shell as the user; `enter` goes first (nsenter ...)."""
        command = list(enter) + ["/usr/bin/setpriv", "--reuid", str(self.user.pw_uid), "--regid",
                                 str(self.user.pw_gid), "--clear-groups", "--",
                                 os.path.join(self.folder, "velmora-desktop")]
        return launch(binary=command[0], args=command[1:], home=self.home,
                      env={"TMPDIR": self.tmp, "XDG_RUNTIME_DIR": self.home,
                           "PATH": self.tools + ":" + os.environ.get("PATH", "/usr/bin:/bin")})

    def expect_installed_by_root(self, binary=NEW):
        assert same_file(os.path.join(self.folder, "velmora-desktop"), binary)
        for path in [self.folder] + [os.path.join(self.folder, n) for n in os.listdir(self.folder)]:
            st = os.lstat(path)
            assert (st.st_uid, st.st_gid) == (0, 0), path
            assert st.st_mode & 0o7022 == 0, (path, oct(st.st_mode))
        assert sorted(os.listdir(self.opt)) == ["velmora-ft"]

    def close(self):
        self.runner.close()
        kill_relaunched(self.opt)
        shutil.rmtree(self.base, ignore_errors=True)
        # A killed shell of that user may leave its socket in /tmp, which
        # would keep every later launch of ours from the hand-off.
        try:
            if os.lstat(TMP_SOCKET).st_uid == self.user.pw_uid:
                os.unlink(TMP_SOCKET)
        except FileNotFoundError:
            pass


@pytest.fixture
def system_wide():
    made = []

    def make(before=None):
        made.append(SystemWide(pwd.getpwnam("nobody"), before))
        return made[-1]
    yield make
    for s in made:
        s.close()


def expect_the_installed_helper(system, runner):
    """The root runner ran the installed version's own helper, on the package."""
    assert len(runner.commands) == 1, runner.commands
    assert runner.commands[0][:3] == [os.path.join(system.folder, "velmora-swap"), "install", "0.3.0"]
    assert runner.errors == [""]


@needs_root
def test_a_system_wide_install_keeps_its_owner_when_an_ordinary_user_updates_it(launch, display,
                                                                                update_server, tmp_path,
                                                                                system_wide):
    system = system_wide()
    publish(update_server, str(tmp_path / "www"), release_of(NEW), "0.3.0")
    shell = system.launch(launch)
    shell.wait_window()
    accept(display)
    assert shell.wait_exit() == 0, shell.stderr()
    expect_the_installed_helper(system, system.runner)
    system.expect_installed_by_root()
    assert os.listdir(system.tmp) == []
    wait_for(lambda: display.find_windows("Velmora FT"), what="the relaunched window")


@needs_root
def test_what_the_user_changes_in_its_staged_tree_never_reaches_a_system_wide_install(
        launch, display, update_server, tmp_path, system_wide):
    def alter():
        # While the password is asked, the user's session rewrites what it
        # unpacked: the old program in place of the new one, and a file more.
        (staged,) = [os.path.join(system.tmp, n) for n in os.listdir(system.tmp)
                     if n.startswith("shell_updated_app")]
        shutil.copyfile(OLD, os.path.join(staged, "velmora-desktop"))
        planted = os.path.join(staged, "planted")
        with open(planted, "w") as f:
            f.write("the user's")
        os.chown(planted, system.user.pw_uid, system.user.pw_gid)

    system = system_wide(before=alter)
    publish(update_server, str(tmp_path / "www"), release_of(NEW), "0.3.0")
    shell = system.launch(launch)
    shell.wait_window()
    accept(display)
    assert shell.wait_exit() == 0, shell.stderr()
    expect_the_installed_helper(system, system.runner)
    system.expect_installed_by_root(NEW)
    assert not os.path.exists(os.path.join(system.folder, "planted"))
    assert os.listdir(system.tmp) == []


@needs_root
def test_a_system_wide_install_updates_when_the_temporary_folder_is_a_file_system_of_its_own(
        launch, display, update_server, tmp_path, system_wide):
    # The user's temporary folder is a tmpfs in a private mount namespace, as
    # /tmp is on many systems: the user stages there, root beside the install.
    system = system_wide()
    publish(update_server, str(tmp_path / "www"), release_of(NEW), "0.3.0")
    holder = subprocess.Popen(
        ["unshare", "--mount", "--propagation", "private", "--", "sh", "-ec",
         'mount -t tmpfs -o size=512m,mode=1777 tmpfs "$1"; echo ready; exec sleep 600', "sh", system.tmp],
        stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "ready\n"
        inside = f"/proc/{holder.pid}/root{system.tmp}"
        assert os.stat(inside).st_dev != os.stat(system.opt).st_dev
        shell = system.launch(launch, enter=["/usr/bin/nsenter", "-t", str(holder.pid), "-m", "--"])
        shell.wait_window()
        accept(display)
        assert shell.wait_exit() == 0, shell.stderr()
        expect_the_installed_helper(system, system.runner)
        system.expect_installed_by_root()
        assert os.listdir(inside) == []
        wait_for(lambda: display.find_windows("Velmora FT"), what="the relaunched window")
    finally:
        holder.kill()
        holder.wait()


@needs_root
def test_a_system_wide_install_updates_when_the_temporary_folder_does_not_let_programs_run(
        launch, display, update_server, tmp_path, system_wide):
    # A noexec /tmp (common hardening): the new version's start-up check runs
    # from a folder of the user's own instead of refusing every update.
    system = system_wide()
    publish(update_server, str(tmp_path / "www"), release_of(NEW), "0.3.0")
    holder = subprocess.Popen(
        ["unshare", "--mount", "--propagation", "private", "--", "sh", "-ec",
         'mount -t tmpfs -o size=512m,mode=1777,noexec tmpfs "$1"; echo ready; exec sleep 600', "sh",
         system.tmp],
        stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "ready\n"
        inside = f"/proc/{holder.pid}/root{system.tmp}"
        shell = system.launch(launch, enter=["/usr/bin/nsenter", "-t", str(holder.pid), "-m", "--"])
        shell.wait_window()
        accept(display)
        assert shell.wait_exit() == 0, shell.stderr()
        expect_the_installed_helper(system, system.runner)
        system.expect_installed_by_root()
        assert os.listdir(inside) == []
        # The check's own folder, in the user's runtime folder, is left empty.
        assert os.listdir(os.path.join(system.home, "velmora-ft")) == []
    finally:
        holder.kill()
        holder.wait()
