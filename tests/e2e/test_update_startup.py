"""A validly signed release that cannot run here is never installed: each
package below is signed by minisign and published on a loopback server, the
real shell takes it after the user agrees, refuses it with one line, keeps the
installed version and leaves no working folder. Then staged rollouts: two
homes on either side of the line."""
import datetime
import json
import os
import shutil
import subprocess
import time

import pytest

from conftest import BUILD, IDENTIFIER, wait_for
from test_update_faults import (ARCH, NEW, OLD, accept, leftovers, place, publish,  # noqa: F401
                                release_of, same_file, update_lines)

FOREIGN = "aarch64" if ARCH != "aarch64" else "x86_64"
ELF_MACHINE = {"x86_64": 62, "aarch64": 183}

# Small programs that stand in for a new version's executable.
EXITS_1 = r'''#include <stdio.h>
int main(void) { fputs("velmora-desktop: the configuration is broken\n", stderr); return 1; }
'''
HANGS = r'''#include <unistd.h>
int main(void) { for (;;) pause(); }
'''
NEEDS_LIB = r'''extern int velmora_gone(void);
int main(void) { return velmora_gone(); }
'''
NEEDS_VERSION = r'''extern int velmora_new(void);
int main(void) { return velmora_new(); }
'''
LIB_V1 = "int velmora_gone(void) { return 0; }\n"
LIB_V2 = LIB_V1 + "int velmora_new(void) { return 0; }\n"


def cc(work, name, source, *args):
    src = os.path.join(work, name + ".c")
    with open(src, "w") as f:
        f.write(source)
    out = os.path.join(work, name)
    subprocess.run(["cc", "-O1", "-o", out, src, *args], check=True, cwd=work)
    return out


def package_of(work, program, extra=()):
    """A package whose velmora-desktop is `program`, with `extra` files beside it."""
    top = os.path.join(work, "pkg", "velmora-ft")
    os.makedirs(top)
    shutil.copy2(program, os.path.join(top, "velmora-desktop"))
    shutil.copy2(os.path.join(BUILD, "velmora-swap"), top)
    for path in extra:
        shutil.copy2(path, top)
    out = os.path.join(work, "package.tar.gz")
    subprocess.run(["tar", "-czf", out, "-C", os.path.join(work, "pkg"), "--owner=0", "--group=0",
                    "velmora-ft"], check=True)
    with open(out, "rb") as f:
        return f.read()


def foreign_elf(work):
    """The new shell with its header saying another architecture."""
    with open(NEW, "rb") as f:
        body = bytearray(f.read())
    body[18:20] = ELF_MACHINE[FOREIGN].to_bytes(2, "little")
    path = os.path.join(work, "foreign")
    with open(path, "wb") as f:
        f.write(body)
    os.chmod(path, 0o755)
    return package_of(work, path)


def missing_library(work):
    """Linked against a throwaway library that the package leaves out."""
    lib = os.path.join(work, "lib")
    os.makedirs(lib)
    cc(lib, "libvelmora-gone.so.1", LIB_V1, "-shared", "-fPIC", "-Wl,-soname,libvelmora-gone.so.1")
    os.symlink("libvelmora-gone.so.1", os.path.join(lib, "libvelmora-gone.so"))
    return package_of(work, cc(work, "needs-lib", NEEDS_LIB, "-L" + lib, "-lvelmora-gone"))


def missing_symbol_version(work):
    """Built against a newer version of a library than the one it finds, as a
    program built on a newer system meets an older C library."""
    for name, source, script in (("new", LIB_V2, "VELMORA_1 { global: velmora_gone; local: *; };\n"
                                  "VELMORA_2 { global: velmora_new; } VELMORA_1;\n"),
                                 ("old", LIB_V1, "VELMORA_1 { global: velmora_gone; local: *; };\n")):
        d = os.path.join(work, name)
        os.makedirs(d)
        with open(os.path.join(d, "v.map"), "w") as f:
            f.write(script)
        cc(d, "libvelmora-gone.so.1", source, "-shared", "-fPIC", "-Wl,-soname,libvelmora-gone.so.1",
           "-Wl,--version-script," + os.path.join(d, "v.map"))
        os.symlink("libvelmora-gone.so.1", os.path.join(d, "libvelmora-gone.so"))
    program = cc(work, "needs-version", NEEDS_VERSION, "-L" + os.path.join(work, "new"),
                 "-lvelmora-gone", "-Wl,-rpath,$ORIGIN")
    return package_of(work, program, [os.path.join(work, "old", "libvelmora-gone.so.1")])


def exits_1(work):
    return package_of(work, cc(work, "exits-1", EXITS_1))


def hangs(work):
    return package_of(work, cc(work, "hangs", HANGS))


def the_installed_version(work):
    """The running 0.2.0 itself, announced as 0.3.0."""
    return release_of(OLD)


def startup_failure(cause):
    return f"atualização: refusing the package: the new version's start-up check {cause}"


CASES = [
    (foreign_elf, None,
     f"atualização: refusing the package: velmora-desktop is built for {FOREIGN}, not for {ARCH}\n"),
    (missing_library, None,
     startup_failure("failed with status 127: ")),
    (missing_symbol_version, None,
     startup_failure("failed with status 1: ")),
    (exits_1, None,
     startup_failure("failed with status 1: velmora-desktop: the configuration is broken\n")),
    (hangs, None, startup_failure("did not finish within 10 s\n")),
    (the_installed_version, None,
     "atualização: refusing the package: its program says it is version 0.2.0, but version 0.3.0 "
     "was announced\n"),
    (lambda work: release_of(NEW), f"velmora-ft-0.3.0-linux-{FOREIGN}.tar.gz",
     f"atualização: the package was signed as velmora-ft-0.3.0-linux-{FOREIGN}.tar.gz, a package "
     f"for linux-{FOREIGN}, but this shell runs on linux-{ARCH}\n"),
]
# What the dynamic linker itself says, carried in the line.
LINKER_TEXT = {
    "missing_library": "libvelmora-gone.so.1: cannot open shared object file: No such file or directory",
    "missing_symbol_version": "version `VELMORA_2' not found",
}


@pytest.mark.parametrize("make, signed_name, line", CASES,
                         ids=[c[0].__name__ if c[0].__name__ != "<lambda>" else "other_platform"
                              for c in CASES])
def test_a_release_that_cannot_run_here_is_refused_and_the_old_version_stays(
        launch, display, update_server, place, tmp_path, make, signed_name, line):
    work = str(tmp_path / "build")
    os.makedirs(work)
    comment = None
    if signed_name:
        comment = f"timestamp:{int(time.time())}\tfile:{signed_name}\tversion:0.3.0"
    publish(update_server, str(tmp_path / "www"), make(work), "0.3.0", comment=comment)
    binary = os.path.join(place["folder"], "velmora-desktop")
    shell = launch(binary=binary, env={"TMPDIR": place["tmp"]})
    shell.wait_window()
    accept(display)
    wait_for(lambda: update_lines(shell), what="the error line")
    lines = update_lines(shell)
    assert len(lines) == 1 and lines[0].startswith(line), lines
    if make.__name__ in LINKER_TEXT:
        assert LINKER_TEXT[make.__name__] in lines[0] and lines[0].endswith("\n"), lines
    assert shell.proc.poll() is None
    assert same_file(binary, OLD)
    assert leftovers(place) == []
    shell.stop()
    # What is installed still starts.
    launch(binary=binary, env={"TMPDIR": place["tmp"]}).wait_window()


def rollout_manifest(update_server, tmp_path):
    """0.3.0 on a rollout that began a minute ago and lasts a year: a share of
    about two in a million sees it."""
    publish(update_server, str(tmp_path / "www"), release_of(NEW), "0.3.0")
    status, headers, body = update_server.routes["/latest.json"]
    manifest = json.loads(body)
    start = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=1)
    manifest["rollout"] = {"start": start.strftime("%Y-%m-%dT%H:%M:%SZ"), "hours": 8784}
    update_server.routes["/latest.json"] = (status, headers, json.dumps(manifest).encode())


def draw_file(home):
    return os.path.join(home, ".config", IDENTIFIER, "rollout-draw")


def test_a_staged_rollout_reaches_the_install_below_the_line_only(launch, display, update_server,
                                                                 place, tmp_path):
    rollout_manifest(update_server, tmp_path)
    binary = os.path.join(place["folder"], "velmora-desktop")

    # Above the line: a fresh install draws, keeps its draw and is not asked.
    above = str(tmp_path / "home-above")
    os.makedirs(above)
    shell = launch(binary=binary, home=above, env={"TMPDIR": place["tmp"]})
    shell.wait_window()
    drawn = wait_for(lambda: os.path.exists(draw_file(above)) and open(draw_file(above)).read(),
                     what="the install's draw")
    if float(drawn) < 1e-4:
        pytest.skip(f"this install drew {drawn.strip()}, below the line")
    time.sleep(1)
    assert not display.find_windows("Atualização disponível")
    assert update_lines(shell) == []
    shell.stop()

    # Below the line: the same release is offered, and installs.
    below = str(tmp_path / "home-below")
    os.makedirs(os.path.dirname(draw_file(below)))
    with open(draw_file(below), "w") as f:
        f.write("0.000000001\n")
    shell = launch(binary=binary, home=below, env={"TMPDIR": place["tmp"]})
    shell.wait_window()
    accept(display)
    assert shell.wait_exit() == 0, shell.stderr()
    assert same_file(binary, NEW)
    assert open(draw_file(above)).read() == drawn  # each draw is kept as it was
    with open(draw_file(below)) as f:
        assert f.read() == "0.000000001\n"


def test_a_rollout_held_until_the_year_9999_is_offered_to_nobody(launch, display, update_server,
                                                                 place, tmp_path):
    # Even to the install with the lowest draw there is.
    rollout_manifest(update_server, tmp_path)
    status, headers, body = update_server.routes["/latest.json"]
    manifest = json.loads(body)
    manifest["rollout"]["start"] = "9999-01-01T00:00:00Z"
    update_server.routes["/latest.json"] = (status, headers, json.dumps(manifest).encode())
    home = str(tmp_path / "home")
    os.makedirs(os.path.dirname(draw_file(home)))
    with open(draw_file(home), "w") as f:
        f.write("0.000000001\n")
    binary = os.path.join(place["folder"], "velmora-desktop")
    shell = launch(binary=binary, home=home, env={"TMPDIR": place["tmp"]})
    shell.wait_window()
    wait_for(lambda: update_lines(shell), what="the update task's line")
    assert update_lines(shell) == ["atualização: invalid value for `rollout.start`: 9999-01-01T00:00:00Z, "
                                   "expected a date in the years 2000 to 2200\n"]
    # The task ended on that line: no question was asked.
    assert not display.find_windows("Atualização disponível")
    assert same_file(binary, OLD)
