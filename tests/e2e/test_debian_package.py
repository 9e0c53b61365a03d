"""The Debian package the release tool writes beside the update package: the
same bytes from two runs, signed as a "deb", without lintian errors, with
the dependencies dpkg-shlibdeps finds, listed in the manifest under its own
platform key and judged by `velmora-release check` as a shell installed from
it would. (Installed, updated and purged by apt on a machine with only the
runtime: tests/runtime.)"""
import base64
import json
import os
import shutil
import subprocess

import pytest

from conftest import BUILD, IDENTIFIER, UPDATE_PORT
from test_release_check import ARCH, KEY, PUBKEY, TOOL, publish, run_check, step_lines

EPOCH = "1714564800"
DEB_ARCH = {"x86_64": "amd64", "aarch64": "arm64"}[ARCH]
DEB_KEY = f"linux-{ARCH}-deb"


def make_release(tmp, out_name, version="0.2.0", desktop=os.path.join(BUILD, "velmora-desktop"),
                 epoch=EPOCH):
    staging = os.path.join(tmp, out_name + "-input", "velmora-ft")
    os.makedirs(staging)
    shutil.copy2(desktop, os.path.join(staging, "velmora-desktop"))
    shutil.copy2(os.path.join(BUILD, "velmora-swap"), staging)
    out = os.path.join(tmp, out_name)
    subprocess.run([TOOL, "--install-dir", staging, "--version", version, "--secret-key", KEY,
                    "--out", out, "--base-url", f"http://localhost:{UPDATE_PORT}/pacotes"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL,
                   env={**os.environ, "SOURCE_DATE_EPOCH": epoch})
    return out


@pytest.fixture(scope="module")
def release(tmp_path_factory):
    return make_release(str(tmp_path_factory.mktemp("deb")), "out")


def deb_of(out, version="0.2.0"):
    return os.path.join(out, f"velmora-ft_{version}_{DEB_ARCH}.deb")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], check=True, capture_output=True,
                          text=True).stdout.strip()


def test_two_runs_give_the_same_bytes_signed_as_a_deb(release, tmp_path):
    deb = deb_of(release)
    again = deb_of(make_release(str(tmp_path), "again"))
    assert read(again) == read(deb)
    assert read(again + ".sig") == read(deb + ".sig")
    later = deb_of(make_release(str(tmp_path), "later", epoch="1714564801"))
    assert read(later) != read(deb)
    done = subprocess.run(["minisign", "-V", "-p", PUBKEY, "-m", deb, "-x", deb + ".sig"],
                          check=True, capture_output=True, text=True)
    comment = done.stdout.split("Trusted comment: ", 1)[1].strip()
    assert comment.split("\t") == [f"timestamp:{EPOCH}", f"file:{os.path.basename(deb)}",
                                   "kind:deb", "version:0.2.0"]


def test_it_holds_the_program_launcher_and_what_it_needs(release):
    deb = deb_of(release)
    listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True,
                             text=True).stdout
    files = {line.split()[5].lstrip(".") for line in listing.splitlines()}
    assert {"/opt/velmora-ft/velmora-desktop", "/opt/velmora-ft/velmora-swap",
            "/opt/velmora-ft/installed-by-dpkg", "/usr/bin/velmora-ft",
            f"/usr/share/applications/{IDENTIFIER}.desktop",
            f"/usr/share/metainfo/{IDENTIFIER}.metainfo.xml",
            f"/usr/share/icons/hicolor/256x256/apps/{IDENTIFIER}.png",
            "/usr/share/doc/velmora-ft/copyright"} <= files
    assert all(line.split()[1] == "root/root" for line in listing.splitlines())
    assert (field(deb, "Package"), field(deb, "Version"), field(deb, "Architecture")) == \
        ("velmora-ft", "0.2.0", DEB_ARCH)
    assert field(deb, "Section") and field(deb, "Priority") == "optional"
    assert "<" in field(deb, "Maintainer") and "trading platform" in field(deb, "Description")
    depends = dict((d.split(" ", 1) + [""])[:2] for d in field(deb, "Depends").split(", "))
    # The libraries of the program and of both modules, and the one it
    # loads by name, each with the version Debian's symbol files give.
    for package in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl3-gnutls",
                    "libsodium23", "libarchive13", "libbrotli1"):
        assert depends.get(package, "").startswith("(>= "), (package, depends)
    assert not [p for p in depends if p.endswith("-dev")]
    # The launcher starts the installed program.
    unpacked = subprocess.run(f"dpkg-deb --fsys-tarfile {deb} | tar -xO "
                              f"./usr/share/applications/{IDENTIFIER}.desktop", shell=True,
                              check=True, capture_output=True, text=True).stdout
    assert "Exec=/opt/velmora-ft/velmora-desktop\n" in unpacked


def test_lintian_finds_no_error(release):
    done = subprocess.run(["lintian", "--no-cfg", "--tag-display-limit", "0", deb_of(release)],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    errors = [line for line in done.stdout.splitlines() if line.startswith("E:")]
    assert errors == [], done.stdout + done.stderr


def test_the_manifest_lists_the_deb_under_its_own_key(release):
    with open(os.path.join(release, "latest.json")) as f:
        platforms = json.load(f)["platforms"]
    assert platforms[DEB_KEY]["url"] == \
        f"http://localhost:{UPDATE_PORT}/pacotes/velmora-ft_0.2.0_{DEB_ARCH}.deb"
    assert base64.b64decode(platforms[DEB_KEY]["signature"]) == read(deb_of(release) + ".sig")
    assert platforms[f"linux-{ARCH}"] == platforms[f"linux-{ARCH}-app"] != platforms[DEB_KEY]


@pytest.fixture(scope="module")
def next_release(tmp_path_factory):
    out = make_release(str(tmp_path_factory.mktemp("next")), "out", "0.3.0",
                       os.path.join(BUILD, "next", "velmora-desktop"))
    with open(os.path.join(out, "latest.json")) as f:
        manifest = json.load(f)
    return {"manifest": manifest, "path": f"/pacotes/velmora-ft_0.3.0_{DEB_ARCH}.deb",
            "bytes": read(deb_of(out, "0.3.0")), "tar": next(
                read(os.path.join(out, p)) for p in os.listdir(out)
                if p.endswith(f"linux-{ARCH}.tar.gz"))}


def test_the_check_judges_the_deb_as_a_shell_installed_from_it(tmp_path, update_server,
                                                              next_release):
    publish(update_server, next_release)
    proc = run_check(tmp_path, "--build-dir", BUILD, "--target", DEB_KEY)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    lines = step_lines(proc.stdout)
    assert f"0.3.0 over 0.2.0 for {DEB_KEY}" in lines["offer"]
    assert f"{len(next_release['bytes'])} bytes in" in lines["download"]
    assert f"velmora-desktop: ELF 64-bit {ARCH} program" in lines["unpack"]

    # The tar update package, rightly signed, where the deb belongs: a dpkg
    # install cannot take it.
    manifest = json.loads(json.dumps(next_release["manifest"]))
    manifest["platforms"][DEB_KEY] = manifest["platforms"][f"linux-{ARCH}"]
    tar_path = "/pacotes/" + manifest["platforms"][DEB_KEY]["url"].rsplit("/", 1)[1]
    update_server.routes[tar_path] = (200, {}, next_release["tar"])
    publish(update_server, next_release, manifest)
    proc = run_check(tmp_path, "--build-dir", BUILD, "--target", DEB_KEY)
    assert proc.returncode == 1, proc.stdout
    assert step_lines(proc.stdout)["signature"].split()[1] == "FAIL"
    assert proc.stdout.splitlines()[-1] == (
        "atualização: the package was signed as an update package (kind:update), not as a "
        "Debian package")
