"""Minimal Debian root file systems for the machine with only the runtime:
made by mmdebstrap from this machine's own apt sources, cached outside the
clone by what went into them, and entered through a private mount namespace
with a throw-away layer on top, so every run starts from the same root.

  python3 tests/runtime/runtime_root.py [PACKAGE...] [--download PACKAGE...]
                                                       builds (or finds) one
"""
import hashlib
import glob
import os
import shutil
import subprocess
import sys
import tempfile

CACHE = os.environ.get("VELMORA_ROOTFS_CACHE", "/var/cache/velmora-ft")
# The ordinary user of the root, who installs and runs the shell.
USER, UID = "trader", 1000


def os_release():
    with open("/etc/os-release") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def apt_sources():
    """This machine's enabled apt source files (one-line and deb822)."""
    one_line = "/etc/apt/sources.list"
    files = [one_line] if os.path.exists(one_line) and os.path.getsize(one_line) else []
    files += sorted(glob.glob("/etc/apt/sources.list.d/*.list") +
                    glob.glob("/etc/apt/sources.list.d/*.sources"))
    return files


def root_path(packages, downloaded=()):
    """Where the root holding `packages` (on a minimal base) is cached: named
    by a hash of everything that decides its content."""
    suite = os_release().get("VERSION_CODENAME", "").strip('"')
    digest = hashlib.sha256()
    digest.update(f"{suite}\n{os.uname().machine}\n{UID}\n".encode())
    digest.update(("\n".join(sorted(packages)) + "\n").encode())
    if downloaded:
        digest.update(("downloaded\n" + "\n".join(sorted(downloaded)) + "\n").encode())
    for path in apt_sources():
        with open(path, "rb") as f:
            digest.update(f.read())
    version = subprocess.run(["mmdebstrap", "--version"], capture_output=True, text=True).stdout
    digest.update(version.encode())
    return os.path.join(CACHE, "rootfs-" + digest.hexdigest()[:16]), suite


def cached_root(packages, log=sys.stderr, downloaded=()):
    """The root's folder, built now unless an earlier run left it. The
    packages `downloaded` (and what they depend on) are fetched but not
    installed, and apt's lists are kept: apt in the root then installs them
    without the network, as on a machine that ran `apt-get update`."""
    path, suite = root_path(packages, downloaded)
    if os.path.isfile(os.path.join(path, ".complete")):
        return path
    os.makedirs(CACHE, exist_ok=True)
    building = tempfile.mkdtemp(prefix=".building-", dir=CACHE)
    try:
        include = ["--include=" + ",".join(packages)] if packages else []
        if downloaded:
            include += ["--skip=cleanup/apt", "--customize-hook=chroot \"$1\" apt-get install "
                        "--download-only --yes --no-install-recommends " + " ".join(downloaded)]
        subprocess.run(
            ["mmdebstrap", "--variant=minbase", "--mode=root", "--format=directory", *include,
             f"--customize-hook=chroot \"$1\" useradd --create-home --uid {UID} "
             f"--shell /bin/bash {USER}",
             # Loopback names resolve without a resolver, as on any desktop.
             "--customize-hook=printf '127.0.0.1 localhost\\n::1 localhost\\n' > \"$1\"/etc/hosts",
             suite, building, *apt_sources()],
            check=True, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        open(os.path.join(building, ".complete"), "w").close()
        os.rename(building, path)
    finally:
        shutil.rmtree(building, ignore_errors=True)
    return path


# The script that enters a root: a private mount namespace, a tmpfs layer
# over the cached root, the kernel's and the display's files bound in, then
# the command as the ordinary user. Arguments: root, layer, DISPLAY socket
# folder, folder to bind at /bundle, the user:group to run as, then the
# command.
ENTER = r'''
set -eu
root=$1 layer=$2 x11=$3 bundle=$4 user=$5; shift 5
mount -t tmpfs -o mode=0755 velmora-layer "$layer"
mkdir "$layer/upper" "$layer/work" "$layer/merged"
m=$layer/merged
mount -t overlay overlay -o "lowerdir=$root,upperdir=$layer/upper,workdir=$layer/work" "$m"
mount -t proc proc "$m/proc"
mount --rbind /sys "$m/sys"
mount --rbind /dev "$m/dev"
mount -t tmpfs -o mode=1777 tmp "$m/tmp"
mkdir -p "$m/tmp/.X11-unix" "$m/bundle"
mount --bind "$x11" "$m/tmp/.X11-unix"
mount --bind -o ro "$bundle" "$m/bundle"
exec chroot --userspec="$user" "$m" /usr/bin/env -i "$@"
'''


def enter_command(root, layer, bundle, env, argv, user=f"{UID}:{UID}"):
    """argv run in a fresh layer over `root`, as the ordinary user (or
    `user`), with the bundle's folder at /bundle and only `env` in its
    environment."""
    return ["unshare", "--mount", "--propagation", "private", "--fork", "bash", "-c", ENTER,
            "enter", root, layer, "/tmp/.X11-unix", bundle, user,
            *(f"{k}={v}" for k, v in env.items()), *argv]


if __name__ == "__main__":
    # --download PACKAGE... after the installed ones: fetched, not installed.
    args = sys.argv[1:]
    cut = args.index("--download") if "--download" in args else len(args)
    print(cached_root(args[:cut], downloaded=args[cut + 1:]))
