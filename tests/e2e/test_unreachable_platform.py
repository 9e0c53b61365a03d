"""A platform that cannot be reached is no dead end: the window shows a local
page that says so, tries again by itself, and opens the platform's page in
place once the platform answers."""
import re
import time

from conftest import PLATFORM_ORIGIN, wait_for
from test_page_recovery import page_colour

# The local page's background; the platform's page here is white.
LOCAL_PAGE_COLOUR = "#0b0e14"

TRYING = re.compile(r"page: the web view could not reach (\S+) \((.*)\); trying again in (\d+) s")

PAGE = """<!doctype html><meta charset="utf-8"><title>Plataforma</title>
<script>fetch("/report", {method: "POST", body: JSON.stringify({event: "load",
  url: location.href})})</script>"""


def test_the_platform_page_loads_by_itself_once_its_server_starts(launch, platform):
    platform.serve_page("/", PAGE)
    platform.pause()
    try:
        shell = launch()
        shell.wait_window()
        first = wait_for(lambda: TRYING.search(shell.stderr()), what="the first failed load")
        assert first.group(1) == PLATFORM_ORIGIN + "/"
        assert first.group(3) == "2"
        assert "Connection refused" in first.group(2)
        # The shell's page stands in place of the engine's error text.
        wait_for(lambda: page_colour(shell.display, shell) == LOCAL_PAGE_COLOUR,
                 what="the local page")
        # The server comes up a while after the start, as a VPN or Wi-Fi does.
        time.sleep(15)
    finally:
        platform.resume()
    report = platform.wait_report(lambda r: r.get("event") == "load")
    assert report["url"] == PLATFORM_ORIGIN + "/"
    wait_for(lambda: page_colour(shell.display, shell) == "#ffffff", what="the platform's page")
    waits = [int(m.group(3)) for m in TRYING.finditer(shell.stderr())]
    # Backing off, never more than once per failure.
    assert waits == [min(2 ** n, 60) for n in range(1, len(waits) + 1)], waits
