"""Loopback server of one benchmark page, recording the page's beacons.

Serves the files of a page's folder (its index.html at "/"), then of the
folder of files all pages share, without caching, on
127.0.0.1 and ::1 (whichever "localhost" a program tries first). A beacon is
a request to /beacon?ev=NAME&page=ID; its arrival is stamped with
time.monotonic_ns() as soon as the request line is read, so it compares with
the monotonic time a program was started at."""
import json
import os
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
         ".js": "text/javascript; charset=utf-8"}
MAX_FILE = 4 << 20
MAX_BEACON = 64 << 10


class Beacons:
    """Every beacon received, waited on by the harness."""

    def __init__(self):
        self._cv = threading.Condition()
        self._items = []

    def add(self, beacon):
        with self._cv:
            self._items.append(beacon)
            self._cv.notify_all()

    def wait_for(self, matches, deadline_ns):
        """The first beacon that `matches`, or None at the deadline."""
        with self._cv:
            while True:
                for b in self._items:
                    if matches(b):
                        return b
                left = (deadline_ns - time.monotonic_ns()) / 1e9
                if left <= 0:
                    return None
                self._cv.wait(min(left, 0.5))


def _handler(roots, beacons):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body go out in two writes. With Nagle's algorithm the
        # body of a reused connection then waits for the client's delayed
        # ACK, 40 ms on Linux, and which of a page's files is held back
        # decides whether WebKit lays the page out before its deferred
        # scripts run: that is the server's doing, not the program's.
        # Production servers send at once (nginx's tcp_nodelay is on).
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def parse_request(self):
            self.arrived_ns = time.monotonic_ns()
            return super().parse_request()

        def send(self, code, body=b"", ctype="text/plain; charset=utf-8"):
            self.send_response(code)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if body and self.command != "HEAD":
                self.wfile.write(body)

        def beacon(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length > MAX_BEACON:
                return self.send(413)
            raw = self.rfile.read(length) if length else b""
            try:
                body = json.loads(raw) if raw else {}
            except ValueError:
                body = {}
            query = {k: v[-1] for k, v in parse_qs(urlsplit(self.path).query).items()}
            beacons.add({"ev": query.get("ev"), "page": query.get("page"), "who": query.get("who"),
                         "mono_ns": self.arrived_ns, "body": body})
            self.send(204)

        def do_POST(self):
            if urlsplit(self.path).path == "/beacon":
                return self.beacon()
            self.send(404)

        def do_GET(self):
            path = urlsplit(self.path).path
            if path == "/beacon":
                return self.beacon()
            name = "index.html" if path == "/" else os.path.normpath(path.lstrip("/"))
            if name.startswith("..") or os.path.isabs(name):
                return self.send(404)
            full = next((f for f in (os.path.join(r, name) for r in roots) if os.path.isfile(f)),
                        None)
            if full is None:
                return self.send(404)
            with open(full, "rb") as f:
                data = f.read(MAX_FILE + 1)
            if len(data) > MAX_FILE:
                return self.send(500)
            self.send(200, data, TYPES.get(os.path.splitext(name)[1], "application/octet-stream"))

        do_HEAD = do_GET

    return Handler


class _Server4(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class _Server6(_Server4):
    address_family = socket.AF_INET6


class PageServer:
    def __init__(self, page_dir, port):
        self.beacons = Beacons()
        shared = os.path.dirname(os.path.abspath(page_dir))
        # The handler reads the folders at each request: `serve` swaps the
        # page between two launches.
        self._roots = [os.path.abspath(page_dir), shared]
        handler = _handler(self._roots, self.beacons)
        self.servers = [_Server4(("127.0.0.1", port), handler)]
        self.port = self.servers[0].server_address[1]
        try:
            self.servers.append(_Server6(("::1", self.port), handler))
        except OSError:
            pass  # no IPv6 loopback: localhost is 127.0.0.1 alone
        for s in self.servers:
            threading.Thread(target=s.serve_forever, daemon=True).start()

    def serve(self, page_dir):
        """Serves another page of the same shared folder from now on."""
        self._roots[0] = os.path.abspath(page_dir)

    def url(self):
        return "http://localhost:%d/" % self.port

    def stop(self):
        for s in self.servers:
            s.shutdown()
            s.server_close()
