"""Fixture pages for the bridge tests: a page runs one async script against
the injected bridge and posts what it saw to the platform's /report."""

PRELUDE = """
const report = (value) => fetch("/report", {method: "POST", body: JSON.stringify(value)});
const invoke = (...args) => window.__SHELL_INTERNALS__.invoke(...args);
const settle = (promise) => promise.then((ok) => ({ok}), (err) => ({err: String(err)}));
const never = (promise, ms) => Promise.race([
    promise.then(() => "settled", () => "settled"),
    new Promise((resolve) => setTimeout(() => resolve("pending"), ms))]);
"""


def bridge_page(body, head=""):
    """A page whose script runs `body` inside an async function."""
    return f"""<!doctype html><html><head><meta charset="utf-8">{head}</head><body>
<script>{PRELUDE}
(async () => {{
  try {{
{body}
  }} catch (e) {{ report({{crash: String(e), stack: e.stack}}); }}
}})();
</script></body></html>"""
