"""The programs a benchmark compares, how each is launched, and the two
compositing settings every comparison is made under.

  shell     our executable (its start address is compiled in: the page
            server must listen on that address's port)
  bare      bare_window.c: one GTK window, one WebKit view, nothing else
  surf      the smallest WebKitGTK browser
  chromium  chromium --app=URL

Settings:
  default   each program as it comes. Our shell turns WebKit's GPU
            compositing off by itself when there is no GPU; the others
            composite on a software rasteriser here.
  off       WEBKIT_DISABLE_COMPOSITING_MODE=1 for every program and Chromium
            with --disable-gpu (its software compositing): every program
            paints the same way.
Every launch gets a fresh HOME (and Chromium a fresh profile)."""
import os
import shutil
import subprocess
import time

import proctree
from proctree import TAG_VAR

MODES = ("default", "off")
CHROMIUM_FLAGS = ["--no-sandbox", "--no-first-run", "--disable-quic", "--disable-sync",
                  "--disable-background-networking", "--disable-component-update",
                  "--password-store=basic"]


def describe(mode):
    return {"default": "each program's default compositing",
            "off": "compositing off for all (WEBKIT_DISABLE_COMPOSITING_MODE=1, "
                   "chromium --disable-gpu)"}[mode]


def command(name, url, profile, mode, shell, bare):
    """argv and extra environment of one program under one setting."""
    env = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"} if mode == "off" else {}
    if name == "shell":
        return [shell], env
    if name == "bare":
        return [bare, url], env
    if name == "surf":
        return ["surf", url], env
    if name == "chromium":
        flags = CHROMIUM_FLAGS + (["--disable-gpu"] if mode == "off" else [])
        return ["chromium", *flags, "--user-data-dir=" + profile, "--app=" + url], env
    raise ValueError("unknown program %r (shell, bare, surf, chromium)" % name)


def available(names):
    missing = [n for n in names if n in ("surf", "chromium") and not shutil.which(n)]
    if missing:
        raise SystemExit("not installed: %s (scripts/install-deps --bench)" % ", ".join(missing))


class Launch:
    """One program started in a fresh HOME on a desktop; `stop` ends it and
    removes its files."""

    def __init__(self, name, mode, tag, workdir, desktop_env, url, shell, bare, log_path):
        self.name, self.mode, self.tag = name, mode, tag
        self.home = os.path.join(workdir, tag)
        profile = os.path.join(self.home, "chromium-profile")
        os.makedirs(profile)
        # The page tells who sent a beacon from its address; the shell's is
        # compiled in and carries no query.
        if name != "shell":
            url += "?who=" + name
        argv, extra = command(name, url, profile, mode, shell, bare)
        env = dict(desktop_env, HOME=self.home, **extra)
        env.update({"XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                    "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
                    TAG_VAR: tag})
        with open(log_path, "ab") as log:
            self.started_ns = time.monotonic_ns()
            self.started_wall_ms = time.time_ns() / 1e6
            self.proc = subprocess.Popen(argv, env=env, cwd=self.home, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=log, start_new_session=True)

    def stop(self):
        clean = proctree.stop(self.tag, self.proc)
        shutil.rmtree(self.home, ignore_errors=True)
        return clean


def stop_everything(launches, desktops, server, work):
    """Ends a side-by-side run: the programs first, then their desktops and
    the page server; the work folder goes last."""
    for launch in launches.values():
        launch.stop()
    for desktop in desktops.values():
        desktop.stop()
    server.stop()
    shutil.rmtree(work, ignore_errors=True)
