"""The trader's first install: a bundle holding the install folder, the
launcher, icons and metainfo, and an `install` script that checks the
system's libraries before it copies anything (packaging/install).

Made by tools/velmora-release beside the update package. Reproducible: the
same inputs and SOURCE_DATE_EPOCH give the same bytes (sorted entries, one
owner, fixed modes and time, gzip without a name or time)."""
import datetime
import gzip
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGING = os.path.join(ROOT, "packaging")
ICONS = os.path.join(ROOT, "assets", "icons")
# Icon sizes the launcher offers, and the picture drawn for each.
ICON_SOURCES = {16: "hicolor-16.png", 32: "32x32.png", 48: "hicolor-48.png", 64: "hicolor-64.png",
                128: "128x128.png", 256: "128x128@2x.png", 512: "hicolor-512.png"}
# The modules the executable carries (src/launcher/module_images.S.in), by
# the file names they load under.
MODULES = {"velmora-app.so": "velmora_app_module", "velmora-gtk.so": "velmora_backend_module",
           "velmora-update.so": "velmora_engine_module"}
# Loaded by name at run time rather than linked (src/config/asset_table.cpp).
LOADED_BY_NAME = ["libbrotlidec.so.1"]


class NotOurProgram(Exception):
    """The install folder's executable is not a build of this project's shell."""


# --- reading the executable (64-bit little-endian ELF) --------------------------

class Elf:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 2 or d[5] != 1:
            raise NotOurProgram(f"{path} is not a 64-bit little-endian ELF file")
        (self.type, _, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
         shstrndx) = struct.unpack_from("<HHIQQQIHHHHHH", d, 16)
        self.segments = [struct.unpack_from("<IIQQQQQQ", d, phoff + i * phentsize) for i in range(phnum)]
        raw = [struct.unpack_from("<IIQQQQIIQQ", d, shoff + i * shentsize) for i in range(shnum)]
        names = raw[shstrndx][4] if shnum else 0
        self.sections = {}
        for name, kind, _, addr, offset, size, link, _, _, entsize in raw:
            label = d[names + name:d.index(b"\0", names + name)].decode()
            self.sections[label] = (kind, addr, offset, size, link, entsize)
        self._raw = raw

    def interpreter(self):
        for kind, _, offset, _, _, filesz, _, _ in self.segments:
            if kind == 3:  # PT_INTERP
                return self.data[offset:offset + filesz].rstrip(b"\0").decode()
        return None

    def section(self, name):
        s = self.sections.get(name)
        return None if s is None else self.data[s[2]:s[2] + s[3]]

    def symbols(self):
        """{name: value} of the dynamic and (where kept) static symbols."""
        found = {}
        for table in (".dynsym", ".symtab"):
            s = self.sections.get(table)
            if not s:
                continue
            strings = self._raw[s[4]][4]
            for i in range(s[3] // 24):
                name, _, _, _, value, _ = struct.unpack_from("<IBBHQQ", self.data, s[2] + i * 24)
                if name:
                    label = self.data[strings + name:self.data.index(b"\0", strings + name)]
                    found[label.decode()] = value
        return found

    def bytes_at(self, start, end):
        """The file's bytes for the addresses [start, end)."""
        for kind, addr, offset, size, _, _ in self.sections.values():
            if kind != 8 and addr <= start < addr + size and end <= addr + size:  # 8: NOBITS
                return self.data[offset + start - addr:offset + end - addr]
        raise NotOurProgram(f"no section holds the addresses {start:#x}..{end:#x}")


def read_program(path):
    """(identifier, loader, {module file name: bytes}) of the shell at `path`."""
    elf = Elf(path)
    identity = elf.section(".velmora.identity")
    if not identity:
        raise NotOurProgram(f"{path} carries no application identifier")
    symbols = elf.symbols()
    modules = {}
    for file_name, symbol in MODULES.items():
        start, end = symbols.get(symbol + "_start"), symbols.get(symbol + "_end")
        if start is None or end is None:
            raise NotOurProgram(f"{path} carries no {file_name}")
        modules[file_name] = elf.bytes_at(start, end)
    return identity.rstrip(b"\0").decode(), elf.interpreter(), modules


# --- which package holds each library ----------------------------------------------

def library_packages(files):
    """[(soname, package)] for every library the files load, directly or not,
    as this (the maker's) system resolves them; the package is Debian's name,
    or "-" where dpkg does not know the file."""
    resolved = {}
    for path in files:
        out = subprocess.run(["ldd", path], capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[1] == "=>" and parts[2].startswith("/"):
                resolved[parts[0]] = parts[2]
            elif len(parts) >= 3 and parts[1] == "=>":
                sys.exit(f"velmora-release: {path} needs {parts[0]}, which this system lacks")
    for name in LOADED_BY_NAME:
        if name not in resolved:
            sys.exit(f"velmora-release: none of the shell's libraries brings {name}, "
                     "which it loads by name")
    # With a merged /usr, dpkg knows a file under one of its two names: ask
    # about both at once (one dpkg run for all of them).
    names = {}
    for soname, path in resolved.items():
        real = os.path.realpath(path)
        for candidate in (path, real, "/usr" + real, real.removeprefix("/usr")):
            names.setdefault(candidate, set()).add(soname)
    out = subprocess.run(["dpkg-query", "-S", *sorted(names)], capture_output=True,
                         text=True).stdout if shutil.which("dpkg-query") else ""
    owners = {soname: "-" for soname in resolved}
    for line in out.splitlines():
        packages, _, path = line.partition(": ")
        for soname in names.get(path.strip(), ()):
            owners[soname] = packages.split(",")[0].split(":")[0].strip()
    return sorted(owners.items())


# --- the bundle ------------------------------------------------------------------

def substitute(template, values):
    with open(template, encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace(f"@{key}@", value)
    return text.encode()


def reproducible_tar_gz(path, folder, top, mtime):
    """`folder` as `top/...` in a tar.gz that depends on nothing but the
    files' names, bytes and executable bits, and `mtime`."""
    entries = []
    for d, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(dirs + files):
            entries.append(os.path.join(d, name))
    entries.sort(key=lambda p: os.path.relpath(p, folder).split(os.sep))
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for p in [folder] + entries:
            rel = os.path.relpath(p, folder)
            info = tar.gettarinfo(p, arcname=top if rel == "." else f"{top}/{rel}")
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = mtime
            if info.isdir() or (info.isfile() and os.access(p, os.X_OK)):
                info.mode = 0o755
            elif info.isfile():
                info.mode = 0o644
            else:
                sys.exit(f"velmora-release: {p} is neither a file nor a folder")
            if info.isfile():
                with open(p, "rb") as f:
                    tar.addfile(info, f)
            else:
                tar.addfile(info)
    with open(path, "wb") as out, gzip.GzipFile(filename="", mode="wb", fileobj=out,
                                                compresslevel=6, mtime=0) as gz:
        gz.write(raw.getvalue())


def source_date(inputs):
    """SOURCE_DATE_EPOCH, else the newest of the inputs' times: two runs on the
    same files agree either way."""
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given:
        if not given.isdigit():
            sys.exit(f"velmora-release: SOURCE_DATE_EPOCH is not a number of seconds: {given!r}")
        return int(given)
    return max(int(os.stat(p).st_mtime) for p in inputs)


def release_date(mtime):
    return datetime.datetime.fromtimestamp(mtime, datetime.timezone.utc).strftime("%Y-%m-%d")


def write_install_bundle(install_dir, version, arch, out, top_folder, secret_key):
    """Writes OUT/velmora-ft-VERSION-linux-ARCH-install.tar.gz and its
    minisign signature (.sig, as the update package's); returns its path."""
    executable = os.path.join(install_dir, "velmora-desktop")
    identifier, loader, modules = read_program(executable)
    if not loader:
        raise NotOurProgram(f"{executable} names no program loader")
    name = f"velmora-ft-{version}-linux-{arch}-install"
    bundle = os.path.join(out, name + ".tar.gz")
    templates = [os.path.join(PACKAGING, n) for n in
                 ("install", "velmora-ft.desktop.in", "velmora-ft.metainfo.xml.in")]
    mtime = source_date([install_dir, *(os.path.join(install_dir, f) for f in os.listdir(install_dir))])
    values = {"IDENTIFIER": identifier, "VERSION": version,
              "RELEASE_DATE": release_date(mtime)}
    with tempfile.TemporaryDirectory(prefix="velmora-bundle-") as tmp:
        root = os.path.join(tmp, name)
        shutil.copytree(install_dir, os.path.join(root, top_folder), symlinks=True)
        share = os.path.join(root, "share")
        os.makedirs(os.path.join(share, "icons"))
        for size, picture in ICON_SOURCES.items():
            shutil.copyfile(os.path.join(ICONS, picture), os.path.join(share, "icons", f"{size}.png"))
        # The launcher's program path is known only where it is installed.
        with open(os.path.join(share, "launcher.desktop"), "wb") as f:
            f.write(substitute(templates[1], values))
        with open(os.path.join(share, "metainfo.xml"), "wb") as f:
            f.write(substitute(templates[2], values))
        check = os.path.join(root, "check")
        os.makedirs(check)
        for file_name, image in modules.items():
            with open(os.path.join(check, file_name), "wb") as f:
                f.write(image)
        # Every program and library of the install folder, at any depth.
        programs = sorted(os.path.join(d, f) for d, _, files in os.walk(os.path.join(root, top_folder))
                          for f in files if _is_elf(os.path.join(d, f)))
        listed = programs + [os.path.join(check, f) for f in sorted(modules)]
        with open(os.path.join(check, "libraries"), "w") as f:
            f.write("# soname\tDebian 12 package\n")
            for soname, package in library_packages(listed):
                f.write(f"{soname}\t{package}\n")
        with open(os.path.join(check, "settings"), "w") as f:
            f.write(f"identifier={identifier}\nversion={version}\nloader={loader}\n"
                    f"folder={top_folder}\narch={arch}\nby_name={' '.join(LOADED_BY_NAME)}\n")
        shutil.copyfile(templates[0], os.path.join(root, "install"))
        os.chmod(os.path.join(root, "install"), 0o755)
        reproducible_tar_gz(bundle, root, name, mtime)
    # The signature's time is the bundle's, so a second run signs the same.
    # kind:install: no shell and no root helper takes it for an update package.
    comment = f"timestamp:{mtime}\tfile:{os.path.basename(bundle)}\tkind:install\tversion:{version}"
    subprocess.run(["minisign", "-S", "-s", secret_key, "-m", bundle, "-x", bundle + ".sig",
                    "-t", comment], check=True)
    return bundle


def _is_elf(path):
    if not os.path.isfile(path):
        return False
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"
