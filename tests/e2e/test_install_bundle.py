"""The install bundle the release tool writes beside the update package: the
same bytes from two runs, signed, and an `install` that puts the shell and
its launcher in place and takes back exactly that. (On a machine with only
the runtime, and one without it: tests/runtime.)"""
import configparser
import os
import shutil
import subprocess
import tarfile

import pytest

from conftest import BUILD, IDENTIFIER
from test_release_check import ARCH, KEY, PUBKEY, TOOL

EPOCH = "1714564800"
NAME = f"velmora-ft-0.2.0-linux-{ARCH}-install"


def make_bundle(tmp, out_name, epoch=EPOCH):
    staging = os.path.join(tmp, "input", "velmora-ft")
    if not os.path.isdir(staging):
        os.makedirs(staging)
        for program in ("velmora-desktop", "velmora-swap"):
            shutil.copy2(os.path.join(BUILD, program), staging)
    out = os.path.join(tmp, out_name)
    subprocess.run([TOOL, "--install-dir", staging, "--version", "0.2.0", "--secret-key", KEY,
                    "--out", out, "--base-url", "http://localhost/pacotes"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL,
                   env={**os.environ, "SOURCE_DATE_EPOCH": epoch})
    return os.path.join(out, NAME + ".tar.gz")


@pytest.fixture(scope="module")
def bundle(tmp_path_factory):
    return make_bundle(str(tmp_path_factory.mktemp("bundle")), "out")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_two_runs_give_the_same_bytes_and_a_valid_signature(bundle, tmp_path):
    again = make_bundle(os.path.dirname(os.path.dirname(bundle)), "again")
    assert read(again) == read(bundle)
    assert read(again + ".sig") == read(bundle + ".sig")
    # A later time is another bundle: the time is the only thing that moves.
    later = make_bundle(os.path.dirname(os.path.dirname(bundle)), "later", epoch="1714564801")
    assert read(later) != read(bundle)
    subprocess.run(["minisign", "-V", "-q", "-p", PUBKEY, "-m", bundle, "-x", bundle + ".sig"],
                   check=True)
    assert read(bundle)[4:8] == b"\0\0\0\0"  # gzip without a time

    with tarfile.open(bundle) as tar:
        members = tar.getmembers()
    names = [m.name for m in members]
    assert names[0] == NAME and all(n.startswith(NAME + "/") for n in names[1:])
    assert names == sorted(names, key=lambda n: n.split("/"))
    assert {(m.uid, m.gid, m.uname, m.gname, m.mtime) for m in members} == \
        {(0, 0, "root", "root", int(EPOCH))}
    modes = {m.name[len(NAME) + 1:]: m.mode for m in members}
    assert modes["install"] == modes["velmora-ft/velmora-desktop"] == 0o755
    assert modes["share/launcher.desktop"] == 0o644
    assert {"velmora-ft/velmora-swap", "check/velmora-app.so", "check/velmora-gtk.so",
            "check/velmora-update.so",
            "share/metainfo.xml", "share/icons/256.png"} <= set(modes)


@pytest.fixture
def unpacked(bundle, tmp_path):
    (tmp_path / "unpacked").mkdir()
    subprocess.run(["tar", "-xzf", bundle, "-C", str(tmp_path / "unpacked")], check=True)
    return str(tmp_path / "unpacked" / NAME)


def tree(path):
    return sorted(os.path.relpath(os.path.join(d, f), path)
                  for d, dirs, files in os.walk(path) for f in files + dirs)


def run(unpacked, home, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    return subprocess.run([os.path.join(unpacked, "install"), *args], capture_output=True,
                          text=True, env={**env, "HOME": home}, stdin=subprocess.DEVNULL)


def test_install_for_the_user_and_uninstall_exactly(unpacked, home):
    os.makedirs(os.path.join(home, ".local", "share", "applications"))
    before = tree(home)
    done = run(unpacked, home)
    assert done.returncode == 0, done.stderr
    app = os.path.join(home, ".local/opt/velmora-ft")
    assert read(os.path.join(app, "velmora-desktop")) == read(os.path.join(BUILD, "velmora-desktop"))
    assert os.access(os.path.join(app, "velmora-swap"), os.X_OK)
    desktop = os.path.join(home, ".local/share/applications", IDENTIFIER + ".desktop")
    entry = configparser.ConfigParser(interpolation=None)
    entry.read(desktop)
    assert entry["Desktop Entry"]["Exec"] == os.path.join(app, "velmora-desktop")
    assert entry["Desktop Entry"]["StartupWMClass"] == IDENTIFIER
    metainfo = os.path.join(home, ".local/share/metainfo", IDENTIFIER + ".metainfo.xml")
    assert '<release version="0.2.0" date="2024-05-01"/>' in read(metainfo).decode()
    for check in (["desktop-file-validate", desktop], ["appstreamcli", "validate", "--no-net", metainfo]):
        out = subprocess.run(check, capture_output=True, text=True)
        assert out.returncode == 0, (check, out.stdout, out.stderr)
    assert os.path.isfile(os.path.join(home, ".local/share/icons/hicolor/512x512/apps",
                                       IDENTIFIER + ".png"))

    # A second install (a newer bundle) replaces the folder whole.
    with open(os.path.join(app, "left-by-an-update"), "w") as f:
        f.write("x")
    assert run(unpacked, home).returncode == 0
    assert sorted(os.listdir(app)) == ["velmora-desktop", "velmora-swap"]
    assert [p for p in os.listdir(os.path.dirname(app)) if p.startswith(".velmora-ft-")] \
        == [".velmora-ft-installed"]

    gone = run(unpacked, home, "--uninstall")
    assert gone.returncode == 0, gone.stderr
    # The folder that was there before stays; everything install made is gone.
    assert tree(home) == before
    assert run(unpacked, home, "--uninstall").returncode == 1


def test_install_refuses_a_system_it_cannot_check_and_writes_nothing(unpacked, home):
    settings = os.path.join(unpacked, "check", "settings")
    text = read(settings).decode()
    with open(settings, "w") as f:
        f.write(text.replace("loader=/", "loader=/nonexistent/"))
    done = run(unpacked, home)
    assert done.returncode == 1
    assert "this system has no /nonexistent/" in done.stderr
    assert os.listdir(home) == []


# A library that exports velmora_new at the version VELMORA_9.9, the same
# library as this machine has it (without that version), and a program that
# needs it: the most common way a program built elsewhere fails to start.
LIB_NEW = ("VELMORA_9.9 { global: velmora_new; };", "int velmora_new(void) { return 0; }\n")
LIB_OLD = ("VELMORA_1.0 { global: velmora_old; };",
           "int velmora_old(void) { return 0; }\nint velmora_new(void) { return 0; }\n")
NEEDS_NEW = "extern int velmora_new(void);\nint main(void) { return velmora_new(); }\n"


def test_install_refuses_a_program_that_needs_a_symbol_version_this_system_lacks(unpacked, home, tmp_path):
    work = tmp_path / "build"
    work.mkdir()
    lib_dir = os.path.join(unpacked, "velmora-ft", "lib")  # below the top: every depth is checked
    os.makedirs(lib_dir)

    def library(version_script, source, out):
        (work / "v.map").write_text(version_script)
        (work / "lib.c").write_text(source)
        subprocess.run(["cc", "-shared", "-fPIC", "-Wl,--version-script=v.map", "-Wl,-soname,libvtest.so.1",
                        "-o", out, "lib.c"], check=True, cwd=work)

    library(*LIB_NEW, str(work / "libvtest.so.1"))
    (work / "probe.c").write_text(NEEDS_NEW)
    subprocess.run(["cc", "-o", os.path.join(lib_dir, "probe"), "probe.c", "./libvtest.so.1",
                    "-Wl,-rpath,$ORIGIN"], check=True, cwd=work)
    library(*LIB_OLD, os.path.join(lib_dir, "libvtest.so.1"))
    # The loader itself says the version is missing, and exits 0.
    listing = subprocess.run(["ldd", os.path.join(lib_dir, "probe")], capture_output=True, text=True)
    assert listing.returncode == 0 and "version `VELMORA_9.9' not found" in listing.stdout + listing.stderr

    done = run(unpacked, home)
    assert done.returncode == 1, done.stderr
    assert done.stderr == ("install: Velmora FT needs newer versions of libraries this system has:\n"
                           "  libvtest.so.1 (VELMORA_9.9)\n"
                           "and whatever package of your system provides: libvtest.so.1\n"
                           "Nothing was installed.\n")
    assert os.listdir(home) == []


def test_install_refuses_a_system_without_a_library_the_shell_loads_by_name(unpacked, home):
    settings = os.path.join(unpacked, "check", "settings")
    text = read(settings).decode()
    assert "by_name=libbrotlidec.so.1\n" in text
    with open(settings, "w") as f:
        f.write(text.replace("by_name=libbrotlidec.so.1\n", "by_name=libbrotlidec.so.1 libvelmora-gone.so.7\n"))
    done = run(unpacked, home)
    assert done.returncode == 1, done.stderr
    assert done.stderr.startswith("install: Velmora FT needs libraries this system does not have:\n"
                                  "  libvelmora-gone.so.7\n"), done.stderr
    assert os.listdir(home) == []
