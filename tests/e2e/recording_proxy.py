"""An HTTP proxy on loopback that forwards nothing: it records the target of
every request a client sends through it (an absolute URL, or host:port for a
CONNECT) with its Host header, and answers each with a small page of its own. Pointed at by the
shell's environment, it shows which hosts the web engine tried to reach."""
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ANSWER = b"<!doctype html><title>proxy</title><p>answered by the recording proxy"


class RecordingProxy:
    def __init__(self):
        self.targets = []
        self.lock = threading.Lock()
        proxy = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self):
                with proxy.lock:
                    proxy.targets.append(f"{self.path} (Host: {self.headers.get('Host')})")
                if self.command == "CONNECT":
                    # No tunnel: the client's TLS never starts.
                    self.send_response(403)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(ANSWER)))
                self.end_headers()
                self.wfile.write(ANSWER)

            do_GET = do_POST = do_HEAD = do_CONNECT = _answer

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def env(self):
        """The environment that sends a shell's web traffic here, loopback
        (the platform of the tests) excepted."""
        url = f"http://127.0.0.1:{self.port}"
        return {"http_proxy": url, "https_proxy": url, "HTTP_PROXY": url, "HTTPS_PROXY": url,
                "no_proxy": "localhost,127.0.0.1", "NO_PROXY": "localhost,127.0.0.1",
                # The desktop's proxy settings, when a GNOME session's are in
                # force, would win over the environment.
                "GSETTINGS_BACKEND": "memory", "XDG_CURRENT_DESKTOP": None,
                "GNOME_DESKTOP_SESSION_ID": None}

    def seen(self):
        with self.lock:
            return list(self.targets)
