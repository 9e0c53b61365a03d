"""The update check waits for the main page's load: its process, started
beside a page still loading, would take the cores the page's load event waits
for. A page that never loads holds the check back only for a bounded time."""
import threading
import time

from conftest import wait_for

# An image of the page that the platform's server holds back, so the page's
# load event waits for it.
PAGE = '<!DOCTYPE html><html><body><p>loading</p><img src="/held.png"></body></html>'
# Well inside the bound the shell waits for a page's load at most (10 s), so
# that bound never fires while the image is held.
HOLD_S = 3.0


def check_requests(update_server):
    return [p for _, p, _ in update_server.requests if p.startswith("/latest.json")]


def test_the_update_check_starts_once_the_page_has_loaded(launch, platform, update_server):
    released = threading.Event()

    def held(_handler):
        # Until the check arrives (as it did beside a loading page) or the
        # hold is over, whichever comes first.
        deadline = time.monotonic() + HOLD_S
        while time.monotonic() < deadline and not check_requests(update_server):
            time.sleep(0.05)
        released.set()
        return b""

    arrivals = []

    def answer(_handler):
        arrivals.append(released.is_set())
        return b""

    platform.serve_page("/", PAGE)
    platform.routes["/held.png"] = (404, {"Content-Type": "text/plain"}, held)
    update_server.routes["/latest.json"] = (204, {}, answer)
    launch()
    wait_for(lambda: arrivals, what="the update check")
    assert "/held.png" in platform.paths_requested()
    assert arrivals[0], "the update check reached its server while the page was still loading"


def test_a_page_that_never_loads_holds_the_check_back_for_a_bounded_time(launch, platform,
                                                                        update_server):
    never = threading.Event()

    def hang(_handler):
        never.wait(60)
        return b""

    platform.serve_page("/", PAGE)
    platform.routes["/held.png"] = (404, {"Content-Type": "text/plain"}, hang)
    try:
        launch()
        wait_for(lambda: check_requests(update_server), what="the update check")
    finally:
        never.set()
