#!/usr/bin/python3
"""Runs the shell on the local demo platform, offline, with an update on offer.

The demo build (0.2.0) is installed into out/demo/install/velmora-ft; the same
program at 0.3.0 is packaged and signed with the demo key by the release tool
and offered by a local update server. The shell asks; accepting installs
0.3.0 in place and relaunches it.

With a display: opens the shell and waits until it (or the version it
relaunched) is closed. Without one: runs it under a virtual X server, saves
screenshots of the window, of the prompt and of the relaunched window,
accepts the update, prints where the screenshots are and quits.
"""
import argparse
import os
import shutil
import subprocess
import sys
import threading
import time
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLATFORM_PORT = 47801
UPDATE_PORT = 47802


def ports_of(build):
    """The demo servers' ports, as the build was configured."""
    settings = {}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(("VELMORA_PLATFORM_ORIGIN:", "VELMORA_UPDATE_ENDPOINT:")):
                    key, value = line.split("=", 1)
                    settings[key.split(":")[0]] = value.strip()
    except OSError:
        pass
    port = lambda url, default: int(url.split("://", 1)[1].split("/", 1)[0].rsplit(":", 1)[1]) if url else default
    return (port(settings.get("VELMORA_PLATFORM_ORIGIN"), PLATFORM_PORT),
            port(settings.get("VELMORA_UPDATE_ENDPOINT"), UPDATE_PORT))


class DemoServers:
    def __init__(self):
        self.loaded = threading.Event()
        self.loads = 0
        self.release_dir = None
        servers = self

        class Platform(SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=os.path.join(ROOT, "demo", "platform"), **kw)

            def log_message(self, *a):
                pass

            def do_POST(self):
                if self.path == "/carregada":
                    servers.loads += 1
                    servers.loaded.set()
                self.send_response(204)
                self.end_headers()

        class Updates(SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=servers.release_dir, **kw)

            def log_message(self, *a):
                pass

            def do_GET(self):
                if not servers.release_dir:
                    self.send_response(204)  # nothing on offer
                    self.end_headers()
                    return
                super().do_GET()

        self.httpds = [ThreadingHTTPServer(("127.0.0.1", PLATFORM_PORT), Platform),
                       ThreadingHTTPServer(("127.0.0.1", UPDATE_PORT), Updates)]
        for h in self.httpds:
            h.daemon_threads = True
            threading.Thread(target=h.serve_forever, daemon=True).start()

    def stop(self):
        for h in self.httpds:
            h.shutdown()


def prepare_install_and_release(build, out):
    """A fresh 0.2.0 install and a signed 0.3.0 release of the demo build."""
    install = os.path.join(out, "install", "velmora-ft")
    shutil.rmtree(os.path.join(out, "install"), ignore_errors=True)
    os.makedirs(install)
    for name in ("velmora-desktop", "velmora-swap"):
        shutil.copy2(os.path.join(build, name), install)
    staging = os.path.join(out, "release-input", "velmora-ft")
    shutil.rmtree(os.path.join(out, "release-input"), ignore_errors=True)
    os.makedirs(staging)
    for name in ("velmora-desktop", "velmora-swap"):
        shutil.copy2(os.path.join(build, "next", name), staging)
    release = os.path.join(out, "release")
    shutil.rmtree(release, ignore_errors=True)
    subprocess.run([os.path.join(ROOT, "tools", "velmora-release"), "--install-dir", staging,
                    "--version", "0.3.0", "--notes", "Versão de demonstração",
                    "--secret-key", os.path.join(ROOT, "demo", "keys", "demo.key"),
                    "--base-url", f"http://localhost:{UPDATE_PORT}/", "--out", release],
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return install, release


def demo_processes(install):
    pids = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink(f"/proc/{pid}/exe").startswith(install + "/"):
                    pids.append(int(pid))
            except OSError:
                pass
    return pids


def have_display():
    wayland = os.environ.get("WAYLAND_DISPLAY")
    if wayland:
        runtime = os.environ.get("XDG_RUNTIME_DIR", "")
        if os.path.exists(wayland if wayland.startswith("/") else os.path.join(runtime, wayland)):
            return True
    if not os.environ.get("DISPLAY"):
        return False
    return subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class DesktopEntry:
    """The demo's launcher and icon under the user's data folder for the run:
    a Wayland compositor shows a window's icon from the desktop file named
    after its app id (here the identifier), never from the window itself.
    Removes only what it wrote."""

    def __init__(self, build, install):
        identifier = cache_setting(build, "VELMORA_IDENTIFIER")
        data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
        self.files = []
        if not identifier or not data.startswith("/"):
            return
        with open(os.path.join(ROOT, "packaging", "velmora-ft.desktop.in")) as f:
            entry = (f.read().replace("@APPDIR@", install).replace("@IDENTIFIER@", identifier))
        wanted = [(os.path.join(data, "applications", identifier + ".desktop"), entry.encode())]
        for size, source in ((32, "32x32.png"), (128, "128x128.png"), (256, "128x128@2x.png")):
            with open(os.path.join(ROOT, "assets", "icons", source), "rb") as f:
                wanted.append((os.path.join(data, "icons", "hicolor", f"{size}x{size}", "apps",
                                            identifier + ".png"), f.read()))
        for path, content in wanted:
            if os.path.exists(path):
                continue  # someone else's: neither replaced nor removed
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
            self.files.append(path)

    def remove(self):
        for path in self.files:
            try:
                os.unlink(path)
            except OSError:
                pass


def cache_setting(build, name):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


class VirtualDisplay:
    def __init__(self):
        n = next(n for n in range(50, 200) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        self.env = {"DISPLAY": f":{n}"}
        self.procs = [subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                        "-noreset"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                break
            time.sleep(0.05)
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.dbus_pid = int(bus[1])
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env={**os.environ, **self.env},
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # A window mapped before openbox manages the screen gets no frame.
        deadline = time.monotonic() + 120
        while "window id" not in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout:
            if self.procs[-1].poll() is not None or time.monotonic() > deadline:
                raise SystemExit("openbox did not start")
            time.sleep(0.05)

    def run(self, *args):
        return subprocess.run(list(args), env={**os.environ, **self.env}, capture_output=True, text=True)

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
            p.wait()
        os.kill(self.dbus_pid, 15)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "demo"))
    parser.add_argument("--out", default=os.path.join(ROOT, "out", "demo"))
    parser.add_argument("--headless", action="store_true", help="use a virtual display even if one exists")
    parser.add_argument("--no-update", action="store_true", help="offer no update")
    args = parser.parse_args()
    global PLATFORM_PORT, UPDATE_PORT
    PLATFORM_PORT, UPDATE_PORT = ports_of(args.build)

    install, release = prepare_install_and_release(args.build, args.out)
    servers = DemoServers()
    if not args.no_update:
        servers.release_dir = release
    headless = args.headless or not have_display()
    display = VirtualDisplay() if headless else None
    env = {**os.environ, **(display.env if display else {})}
    print(f"Plataforma de demonstração em http://localhost:{PLATFORM_PORT}/", flush=True)
    print(f"Instalação de demonstração (0.2.0) em {install}", flush=True)
    if not args.no_update:
        print(f"Servidor de atualizações oferece 0.3.0 em http://localhost:{UPDATE_PORT}/latest.json", flush=True)
    entry = None if headless else DesktopEntry(args.build, install)
    shell = subprocess.Popen([os.path.join(install, "velmora-desktop")], env=env)
    try:
        if not headless:
            shell.wait()
            # An accepted update relaunched the shell: wait for that one too.
            while demo_processes(install):
                time.sleep(0.5)
            return 0
        return headless_tour(display, servers, shell, install, args)
    finally:
        for pid in demo_processes(install):
            os.kill(pid, 15)
        if shell.poll() is None:
            shell.terminate()
            shell.wait()
        servers.stop()
        if entry:
            entry.remove()
        if display:
            display.stop()


def headless_tour(display, servers, shell, install, args):
    def window(name, pid=None, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            cmd = ["xdotool", "search", "--onlyvisible"] + (["--pid", str(pid)] if pid else []) + ["--name", f"^{name}$"]
            found = display.run(*cmd).stdout.split()
            if found:
                return found[0]
            time.sleep(0.2)
        return None

    os.makedirs(args.out, exist_ok=True)
    stamp = time.strftime("%Y%m%d-%H%M%S")
    shots = []

    def shot(win, label):
        path = os.path.join(args.out, f"velmora-demo-{stamp}-{label}.png")
        display.run("import", "-window", win, path)
        shots.append(path)
        print(f"Captura de tela ({label}): {path}", flush=True)

    if not servers.loaded.wait(60):
        print("a página de demonstração não carregou em 60 s", file=sys.stderr)
        return 1
    time.sleep(1.5)  # let a couple of live updates paint
    main_window = window("Velmora FT", shell.pid)
    if args.no_update:
        shot(main_window or "root", "janela")
        display.run("xdotool", "windowactivate", "--sync", main_window)
        display.run("xdotool", "key", "--clearmodifiers", "alt+F4")
        return shell.wait(15)

    prompt = window("Atualização disponível")
    if not prompt:
        print("o aviso de atualização não apareceu", file=sys.stderr)
        return 1
    time.sleep(1)  # let the prompt paint before the whole screen is taken
    shot("root", "atualizacao")
    servers.loads = 0
    display.run("xdotool", "windowactivate", "--sync", prompt)
    display.run("xdotool", "key", "--clearmodifiers", "Return")
    shell.wait(60)
    deadline = time.monotonic() + 60
    while servers.loads == 0 and time.monotonic() < deadline:
        time.sleep(0.2)
    pids = demo_processes(install)
    relaunched = window("Velmora FT", pids[0]) if pids else None
    if not relaunched:
        print("a nova versão não abriu", file=sys.stderr)
        return 1
    time.sleep(1.5)
    shot(relaunched, "janela")
    print("A versão 0.3.0 está instalada e aberta.", flush=True)
    display.run("xdotool", "windowactivate", "--sync", relaunched)
    display.run("xdotool", "key", "--clearmodifiers", "alt+F4")
    deadline = time.monotonic() + 15
    while demo_processes(install) and time.monotonic() < deadline:
        time.sleep(0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
