"""The Debian package: the install folder under /opt/velmora-ft, the launcher,
icons and metainfo under /usr/share, and what it depends on as Debian's own
tools compute it (dpkg-shlibdeps over every program and module, with the
minimum versions of Debian's symbol files).

Made by tools/velmora-release beside the update package. Reproducible: the
same inputs and SOURCE_DATE_EPOCH give the same bytes (dpkg-deb with one
owner, fixed modes, the epoch as every file's time). Compressed with gzip,
the one compression the shell's own unpacker reads: a shell installed from
the package checks the program inside an update before dpkg installs it."""
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

import install_bundle
from install_bundle import ICON_SOURCES, ICONS, LOADED_BY_NAME, PACKAGING, read_program

PACKAGE = "velmora-ft"
APPDIR = "/opt/velmora-ft"
# Installed by the package beside the programs: a shell that finds it there,
# owned by root like the folder, knows dpkg installed it and updates through
# dpkg (a user cannot make it in a root-owned folder).
KIND_MARKER = "installed-by-dpkg"
DEBIAN_ARCH = {"x86_64": "amd64", "aarch64": "arm64"}
DEFAULT_MAINTAINER = "Velmora FT <releases@velmora.example>"
DESCRIPTION = """\
desktop edition of the Velmora FT trading platform
 Velmora FT opens the Velmora FT trading platform in a window of its own,
 with its own entry in the applications menu: quotes, orders and the
 account's positions as on the platform's website, without a browser's tabs
 and address bar. It keeps one window (a second start brings it forward),
 remembers where the window was, and installs signed updates of itself
 through the package manager."""

# Removes, on purge, what the shell's updates may have left in its folder
# beside dpkg's files (the root helper's held package). Users' own state
# lives in their homes and is never touched, as with any desktop program.
POSTRM = """#!/bin/sh
set -e
if [ "$1" = purge ]; then
    rm -rf /opt/velmora-ft
fi
"""


def debian_arch(arch):
    if arch not in DEBIAN_ARCH:
        sys.exit(f"velmora-release: no Debian architecture known for {arch}")
    return DEBIAN_ARCH[arch]


def _run(args, cwd=None, env=None):
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        sys.exit(f"velmora-release: {' '.join(args[:2])} failed:\n{done.stderr.strip()}")
    return done.stdout


def _newer(a, b):
    """Whether Debian version `a` is newer than `b`."""
    return subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0


def _merge(depends, extra):
    """`depends` (a Depends field) with each "package (>= version)" of `extra`
    added, or raised where the field has the package at a lower version."""
    items = [d.strip() for d in depends.split(",") if d.strip()]
    for wanted in extra:
        name, version = re.fullmatch(r"(\S+) \(>= (\S+)\)", wanted).groups()
        for i, item in enumerate(items):
            match = re.fullmatch(r"(\S+)(?: \(>= (\S+)\))?", item)
            if match and match.group(1) == name:
                if match.group(2) is None or _newer(version, match.group(2)):
                    items[i] = wanted
                break
        else:
            items.append(wanted)
    return ", ".join(sorted(items))


def loaded_by_name(programs):
    """["package (>= version)"] for the libraries the shell opens by name: the
    owner's symbol file gives the version that brought each of the library's
    symbols the programs name (as text: they are looked up by name)."""
    text = b"".join(open(p, "rb").read() for p in programs)
    named = set(re.findall(rb"[A-Za-z_][A-Za-z0-9_]{2,}", text))
    found = []
    for soname in LOADED_BY_NAME:
        path = next((os.path.join(d, soname) for d in _library_folders()
                     if os.path.exists(os.path.join(d, soname))), None)
        if path is None:
            sys.exit(f"velmora-release: this system has no {soname}, which the shell loads by name")
        owner = None
        for candidate in (path, os.path.realpath(path), path.removeprefix("/usr")):
            out = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
            if out.returncode == 0:
                owner = out.stdout.split(":")[0].strip()
                break
        if owner is None:
            sys.exit(f"velmora-release: no Debian package owns {path}")
        symbols = _run(["dpkg-query", "--control-path", owner, "symbols"]).strip()
        if not symbols:
            sys.exit(f"velmora-release: {owner} has no symbol file for {soname}")
        versions, inside = [], False
        for line in open(symbols, encoding="utf-8"):
            if not line.startswith((" ", "|", "*")):
                inside = line.split()[:1] == [soname]
            elif inside and line.startswith(" "):
                name, version = line.split()[:2]
                if name.split("@")[0].encode() in named:
                    versions.append(version)
        if not versions:
            sys.exit(f"velmora-release: the shell names none of {soname}'s symbols")
        newest = versions[0]
        for v in versions[1:]:
            if _newer(v, newest):
                newest = v
        found.append(f"{owner} (>= {newest})")
    return found


def _library_folders():
    out = _run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
    return [f"/usr/lib/{out}", f"/lib/{out}", "/usr/lib", "/lib"]


def depends(programs):
    """The Depends field for `programs` (executables and modules)."""
    with tempfile.TemporaryDirectory(prefix="velmora-shlibdeps-") as tmp:
        # dpkg-shlibdeps reads the source package's control file.
        os.makedirs(os.path.join(tmp, "debian"))
        with open(os.path.join(tmp, "debian", "control"), "w") as f:
            f.write(f"Source: {PACKAGE}\n\nPackage: {PACKAGE}\nArchitecture: any\n")
        out = _run(["dpkg-shlibdeps", "-O", *(f"-e{os.path.abspath(p)}" for p in programs)],
                   cwd=tmp)
    field = out.strip().partition("shlibs:Depends=")[2]
    if not field:
        sys.exit(f"velmora-release: dpkg-shlibdeps gave no dependencies: {out!r}")
    return _merge(field, loaded_by_name(programs))


def _write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def _gzip(data, mtime):
    return gzip.compress(data, compresslevel=9, mtime=mtime)


def write_debian_package(install_dir, version, arch, out, maintainer=DEFAULT_MAINTAINER):
    """Writes OUT/velmora-ft_VERSION_DEBARCH.deb; returns its path."""
    executable = os.path.join(install_dir, "velmora-desktop")
    identifier, _, modules = read_program(executable)
    deb_arch = debian_arch(arch)
    mtime = install_bundle.source_date(
        [install_dir, *(os.path.join(install_dir, f) for f in os.listdir(install_dir))])
    values = {"IDENTIFIER": identifier, "VERSION": version, "APPDIR": APPDIR,
              "RELEASE_DATE": install_bundle.release_date(mtime)}
    path = os.path.join(out, f"{PACKAGE}_{version}_{deb_arch}.deb")
    with tempfile.TemporaryDirectory(prefix="velmora-deb-") as tmp:
        root = os.path.join(tmp, "root")
        app = root + APPDIR
        os.makedirs(app)
        programs = []
        for name in sorted(os.listdir(install_dir)):
            source = os.path.join(install_dir, name)
            if not os.path.isfile(source) or os.path.islink(source):
                sys.exit(f"velmora-release: {source} is not a plain file")
            executable_bit = os.access(source, os.X_OK)
            target = os.path.join(app, name)
            shutil.copyfile(source, target)
            os.chmod(target, 0o755 if executable_bit else 0o644)
            if install_bundle._is_elf(source):
                # As Debian's packages are: without symbols or build notes
                # (the modules inside keep what they load with).
                _run(["strip", "--remove-section=.comment", "--remove-section=.note", target])
                programs.append(source)
        _write(os.path.join(app, KIND_MARKER), b"deb\n")
        # A command on the path; a script rather than a link, so the
        # package holds no link leading out of the tree it unpacks to.
        _write(root + "/usr/bin/velmora-ft",
               f'#!/bin/sh\nexec {APPDIR}/velmora-desktop "$@"\n'.encode(), 0o755)
        share = root + "/usr/share"
        _write(f"{share}/applications/{identifier}.desktop",
               install_bundle.substitute(os.path.join(PACKAGING, "velmora-ft.desktop.in"), values))
        _write(f"{share}/metainfo/{identifier}.metainfo.xml",
               install_bundle.substitute(os.path.join(PACKAGING, "velmora-ft.metainfo.xml.in"),
                                         values))
        for size, picture in ICON_SOURCES.items():
            with open(os.path.join(ICONS, picture), "rb") as f:
                _write(f"{share}/icons/hicolor/{size}x{size}/apps/{identifier}.png", f.read())
        doc = f"{share}/doc/{PACKAGE}"
        for name, place in (("copyright", f"{doc}/copyright"),
                            ("lintian-overrides", f"{share}/lintian/overrides/{PACKAGE}")):
            with open(os.path.join(PACKAGING, "debian", name), "rb") as f:
                _write(place, f.read())
        _write(f"{doc}/changelog.gz", _gzip(changelog(version, maintainer, mtime), mtime))
        with open(os.path.join(PACKAGING, "debian", "velmora-ft.1"), "rb") as f:
            _write(f"{share}/man/man1/velmora-ft.1.gz",
                   _gzip(f.read().replace(b"@VERSION@", version.encode()), mtime))

        with tempfile.TemporaryDirectory(prefix="velmora-modules-") as held:
            for name, image in sorted(modules.items()):
                _write(os.path.join(held, name), image)
            field = depends(programs + [os.path.join(held, n) for n in sorted(modules)])

        size = sum(os.lstat(os.path.join(d, f)).st_size
                   for d, _, files in os.walk(root) for f in files)
        control = (f"Package: {PACKAGE}\nVersion: {version}\nArchitecture: {deb_arch}\n"
                   f"Maintainer: {maintainer}\nInstalled-Size: {(size + 1023) // 1024}\n"
                   f"Depends: {field}\nRecommends: pkexec, xdg-utils\nSection: net\n"
                   f"Priority: optional\nDescription: {DESCRIPTION}\n")
        _write(f"{root}/DEBIAN/control", control.encode())
        _write(f"{root}/DEBIAN/postrm", POSTRM.encode(), 0o755)
        # What `dpkg -V` compares the installed files with.
        sums = []
        for d, _, files in os.walk(root):
            for name in files:
                full = os.path.join(d, name)
                rel = os.path.relpath(full, root)
                if not rel.startswith("DEBIAN/"):
                    with open(full, "rb") as f:
                        sums.append(f"{hashlib.md5(f.read()).hexdigest()}  {rel}\n")
        _write(f"{root}/DEBIAN/md5sums", "".join(sorted(sums, key=lambda l: l[34:])).encode())
        for d, dirs, _ in os.walk(root):
            for name in dirs:
                os.chmod(os.path.join(d, name), 0o755)
        os.chmod(root, 0o755)
        env = {**os.environ, "SOURCE_DATE_EPOCH": str(mtime)}
        _run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-z6", "--build", root, path], env=env)
    # The signature's time is the package's: a second run signs the same.
    os.utime(path, (mtime, mtime))
    return path


def changelog(version, maintainer, mtime):
    stamp = _run(["date", "-u", "-R", "-d", f"@{mtime}"]).strip()
    return (f"{PACKAGE} ({version}) unstable; urgency=medium\n\n"
            f"  * Velmora FT {version}.\n\n -- {maintainer}  {stamp}\n").encode()
