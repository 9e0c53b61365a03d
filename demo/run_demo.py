#!/usr/bin/python3
"""Runs the shell on the local demo platform, offline.

With a display: opens the shell and waits until it is closed.
Without one: runs it under a virtual X server, saves a screenshot of the
window once the page has loaded, prints the screenshot's path and quits.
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


class DemoServers:
    def __init__(self):
        self.loaded = threading.Event()
        servers = self

        class Platform(SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=os.path.join(ROOT, "demo", "platform"), **kw)

            def log_message(self, *a):
                pass

            def do_POST(self):
                if self.path == "/carregada":
                    servers.loaded.set()
                self.send_response(204)
                self.end_headers()

        class Updates(SimpleHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                # No newer release unless a packaged one is on offer.
                self.send_response(204)
                self.end_headers()

        self.httpds = [ThreadingHTTPServer(("127.0.0.1", PLATFORM_PORT), Platform),
                       ThreadingHTTPServer(("127.0.0.1", UPDATE_PORT), Updates)]
        for h in self.httpds:
            h.daemon_threads = True
            threading.Thread(target=h.serve_forever, daemon=True).start()

    def stop(self):
        for h in self.httpds:
            h.shutdown()


def have_display():
    if not os.environ.get("DISPLAY"):
        return False
    return subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class VirtualDisplay:
    def __init__(self):
        n = next(n for n in range(50, 200) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        self.env = {"DISPLAY": f":{n}"}
        self.procs = [subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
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
        time.sleep(0.5)

    def run(self, *args):
        return subprocess.run(list(args), env={**os.environ, **self.env}, capture_output=True, text=True)

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
            p.wait()
        os.kill(self.dbus_pid, 15)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "demo", "velmora-desktop"))
    parser.add_argument("--out", default=os.path.join(ROOT, "out", "demo"))
    parser.add_argument("--headless", action="store_true", help="use a virtual display even if one exists")
    args = parser.parse_args()

    servers = DemoServers()
    headless = args.headless or not have_display()
    display = VirtualDisplay() if headless else None
    env = {**os.environ, **(display.env if display else {})}
    print(f"Plataforma de demonstração em http://localhost:{PLATFORM_PORT}/", flush=True)
    shell = subprocess.Popen([args.binary], env=env)
    try:
        if not headless:
            return shell.wait()
        if not servers.loaded.wait(60):
            print("a página de demonstração não carregou em 60 s", file=sys.stderr)
            return 1
        time.sleep(1.5)  # let a couple of live updates paint
        win = display.run("xdotool", "search", "--onlyvisible", "--pid", str(shell.pid),
                          "--name", "^Velmora FT$").stdout.split()
        os.makedirs(args.out, exist_ok=True)
        path = os.path.join(args.out, time.strftime("velmora-demo-%Y%m%d-%H%M%S.png"))
        display.run("import", "-window", win[0] if win else "root", path)
        print(f"Captura de tela da janela: {path}", flush=True)
        display.run("xdotool", "windowactivate", "--sync", win[0]) if win else None
        display.run("xdotool", "key", "--clearmodifiers", "alt+F4")
        try:
            return shell.wait(15)
        except subprocess.TimeoutExpired:
            shell.terminate()
            return shell.wait()
    finally:
        if shell.poll() is None:
            shell.terminate()
            shell.wait()
        servers.stop()
        if display:
            display.stop()


if __name__ == "__main__":
    sys.exit(main())
