"""A loopback HTTP server for end-to-end tests: serves the fixture pages,
routes paths to pages chosen by the test, and records every request and every
report a page posts back."""
import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")


class FixtureServer:
    def __init__(self, port):
        self.port = port
        self.routes = {}          # path -> (status, headers, body bytes)
        self.requests = []        # (method, path, headers)
        self.reports = []         # JSON values posted to /report
        self.cond = threading.Condition()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self):
                with server.cond:
                    server.requests.append((self.command, self.path, dict(self.headers)))
                    server.cond.notify_all()

            def do_GET(self):
                self._record()
                path = self.path.split("?")[0]
                route = server.routes.get(path)
                if route is None:
                    name = "index.html" if path == "/" else path.lstrip("/")
                    file = os.path.join(PAGES, name)
                    if ".." in name or not os.path.isfile(file):
                        route = (404, {"Content-Type": "text/plain"}, b"not found")
                    else:
                        ctype = "text/html; charset=utf-8" if file.endswith(".html") else "application/octet-stream"
                        with open(file, "rb") as f:
                            route = (200, {"Content-Type": ctype}, f.read())
                status, headers, body = route
                if callable(body):
                    body = body(self)
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                self._record()
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                if self.path.startswith("/report"):
                    try:
                        value = json.loads(body or b"null")
                    except ValueError:
                        value = body.decode("utf-8", "replace")
                    with server.cond:
                        server.reports.append(value)
                        server.cond.notify_all()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_OPTIONS(self):
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Access-Control-Allow-Methods", "POST, GET")
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.handler = Handler
        self._bind()

    def _bind(self):
        self.httpd = ThreadingHTTPServer(("127.0.0.1", self.port), self.handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def pause(self):
        """Stops listening: connections to the port are refused until resume()."""
        self.stop()

    def resume(self):
        self._bind()
        self.start()

    def reset(self):
        with self.cond:
            self.routes.clear()
            self.requests.clear()
            self.reports.clear()

    def serve_page(self, path, name_or_html, status=200, headers=None):
        body = name_or_html
        if isinstance(body, str) and not body.lstrip().startswith("<"):
            with open(os.path.join(PAGES, body), "rb") as f:
                body = f.read()
        if isinstance(body, str):
            body = body.encode()
        h = {"Content-Type": "text/html; charset=utf-8"}
        h.update(headers or {})
        self.routes[path] = (status, h, body)

    def wait_report(self, predicate=lambda r: True, timeout=120.0):
        """Returns the first report matching predicate, waiting for it."""
        with self.cond:
            ok = self.cond.wait_for(lambda: any(predicate(r) for r in self.reports), timeout)
            if not ok:
                raise AssertionError(f"no matching report within {timeout}s; got {self.reports!r}")
            return next(r for r in self.reports if predicate(r))

    def paths_requested(self):
        with self.cond:
            return [p for (_, p, _) in self.requests]
