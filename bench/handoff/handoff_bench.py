#!/usr/bin/python3
"""Second-launch hand-off: time from exec of a second process to its exit,
while a first instance runs, for

  shell     our executable launched again (hands over to the running one)
  floor     a C program that only connects to our socket and writes the
            same message (the least any hand-off can cost)
  chromium  `chromium --app` launched again on the running one's profile

measured interleaved (the order rotates every round) under Xvfb + openbox.
Prints medians and the paired per-round ratios against the targets."""
import argparse
import http.server
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import chart  # noqa: E402
import report  # noqa: E402

CHROMIUM_FLAGS = [
    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]
PAGE = b"<!doctype html><meta charset=utf-8><title>bench</title><p>hand-off bench</p>"
TARGETS = {"chromium": 0.10, "floor": 2.0}


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"{name} not in {build}/CMakeCache.txt")


class Session:
    """Xvfb, a session bus and openbox, all stopped at the end."""

    def __init__(self, work):
        self.procs = []
        self.env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
                    "XDG_RUNTIME_DIR": os.path.join(work, "runtime"), "GDK_BACKEND": "x11",
                    "NO_AT_BRIDGE": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def start(self):
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(xvfb)
        os.close(w)
        ready, _, _ = select.select([r], [], [], 20)
        if not ready:
            raise SystemExit("Xvfb did not start")
        self.env["DISPLAY"] = ":" + os.read(r, 64).decode().strip()
        os.close(r)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=self.env, start_new_session=True)
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           start_new_session=True))
        time.sleep(1.0)
        return self

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


def serve_page(port):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(PAGE)))
            self.end_headers()
            self.wfile.write(PAGE)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise SystemExit(f"timed out waiting for {what}")
        time.sleep(0.05)


def timed_run(argv, env, cwd, log_path):
    """Milliseconds from exec to exit, and the exit status."""
    with open(log_path, "wb") as log_file:
        t0 = time.monotonic_ns()
        p = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=log_file)
        rc = p.wait(60)
        return (time.monotonic_ns() - t0) / 1e6, rc


def draw(args, medians, path):
    # One panel per peer: the two targets lie thirty times apart, and on one
    # scale the chromium bar and its line would sit flat on the axis.
    labels = {"chromium": "shell / chromium --app", "floor": "shell / connect-and-write floor"}
    panels = [(labels[peer], ["exec to exit"], ["shell/" + peer],
               {"exec to exit": {"shell/" + peer: medians.get(peer)}}, TARGETS[peer],
               "target <= %g" % TARGETS[peer]) for peer in ("chromium", "floor")]
    return chart.ratio_panels(path, "Second-launch hand-off, exec to exit (%d rounds)"
                              % args.rounds, panels)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder of the shell under test")
    ap.add_argument("--floor", required=True, help="the compiled floor program")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--pause", type=float, default=0.4, help="s between launches")
    ap.add_argument("--no-chromium", action="store_true")
    ap.add_argument("--out", required=True, help="folder for the table and the chart")
    args = ap.parse_args()

    shell = os.path.abspath(os.path.join(args.build, "velmora-desktop"))
    identifier = cache_value(args.build, "VELMORA_IDENTIFIER")
    origin = cache_value(args.build, "VELMORA_PLATFORM_ORIGIN")
    port = int(origin.rsplit(":", 1)[1].strip("/"))

    work = tempfile.mkdtemp(prefix="handoff-bench.")
    session = Session(work)
    # The shell keeps its socket in the runtime folder it is given.
    socket_path = os.path.join(session.env["XDG_RUNTIME_DIR"],
                               identifier.replace(".", "_").replace("-", "_") + "_si.sock")
    firsts = []
    try:
        session.start()
        server = serve_page(port)
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(session.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        if os.path.exists(socket_path):
            probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                probe.connect(socket_path)
                raise SystemExit(f"{socket_path}: another instance of this build runs")
            except ConnectionRefusedError:
                os.unlink(socket_path)  # left by an instance that did not exit cleanly
            finally:
                probe.close()

        firsts.append(subprocess.Popen([shell], env=env, cwd=home, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True))
        wait_for(lambda: os.path.exists(socket_path), 30, "the shell's socket")
        time.sleep(1.0)
        if firsts[0].poll() is not None:
            raise SystemExit(f"the first instance ended with {firsts[0].returncode}")
        programs = {
            "shell": [shell],
            "floor": [os.path.abspath(args.floor), socket_path],
        }
        if not args.no_chromium and shutil.which("chromium"):
            profile = os.path.join(work, "chromium-profile")
            chromium = ["chromium", *CHROMIUM_FLAGS, f"--user-data-dir={profile}",
                        f"--app={origin}/"]
            firsts.append(subprocess.Popen(chromium, env=env, cwd=home, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, start_new_session=True))
            wait_for(lambda: os.path.lexists(os.path.join(profile, "SingletonSocket")), 60,
                     "chromium's singleton socket")
            programs["chromium"] = chromium
        time.sleep(3.0)  # let both first instances settle

        names = list(programs)
        times = {n: [] for n in names}
        for rnd in range(args.warmup + args.rounds):
            order = names[rnd % len(names):] + names[:rnd % len(names)]
            row = {}
            for name in order:
                log_path = os.path.join(work, f"{name}.log")
                ms, rc = timed_run(programs[name], env, home, log_path)
                if rc != 0:
                    with open(log_path, errors="replace") as f:
                        log(f.read()[-2000:])
                    raise SystemExit(f"{name} exited with {rc} in round {rnd}")
                row[name] = ms
                time.sleep(args.pause)
            if rnd >= args.warmup:
                for n in names:
                    times[n].append(row[n])
            log("  round %2d%s %s" % (rnd, " (warm-up)" if rnd < args.warmup else "",
                                      "  ".join(f"{n} {row[n]:7.2f} ms" for n in names)))
        server.shutdown()
    finally:
        for p in firsts:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        session.stop()
        shutil.rmtree(work, ignore_errors=True)

    def mmm(values, fmt="%.2f"):
        return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(values), min(values),
                                                       max(values))

    lines = [f"second-launch hand-off, exec to exit: {args.rounds} interleaved rounds "
             f"(+{args.warmup} warm-up), median [min-max]"]
    for n in names:
        lines.append(f"  {n:9s} {mmm(times[n])} ms")
    medians = {}
    over = []
    for peer in ("chromium", "floor"):
        if peer not in times:
            continue
        ratios = [a / b for a, b in zip(times["shell"], times[peer])]
        medians[peer] = statistics.median(ratios)
        verdict = "meets" if medians[peer] <= TARGETS[peer] else "MISSES"
        lines.append(f"  ratio shell/{peer:8s} {mmm(ratios, '%.3f')} (paired per round); "
                     f"target <= {TARGETS[peer]} : {verdict}")
        if medians[peer] > TARGETS[peer]:
            over.append(f"over: hand-off shell/{peer} {medians[peer]:.2f} > {TARGETS[peer]:.2f}")
    lines += over
    report.publish(args.out, "handoff", lines, lambda path: draw(args, medians, path))


if __name__ == "__main__":
    main()
