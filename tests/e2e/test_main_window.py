"""The main window: size, centring, minimum size, closing, persistent cookies."""
import time


def test_window_maps_centred_at_its_size_with_its_title(launch, display, platform):
    shell = launch()
    win = shell.wait_window()
    platform.wait_report(lambda r: r.get("page") == "index")
    x, y, w, h = display.geometry(win)
    assert (w, h) == (1440, 900)
    left, right, top, bottom = display.frame_extents(win)
    # Centred: GTK centres the window before the window manager adds its frame,
    # so allow the frame's own size, no more.
    assert abs((x + w / 2) - display.width / 2) <= max(left, right) + 1
    assert abs((y + h / 2) - display.height / 2) <= top + bottom + 1


def test_window_cannot_shrink_below_its_minimum(launch, display):
    shell = launch()
    win = shell.wait_window()
    display.xdotool("windowsize", "--sync", str(win), "500", "300", check=False)
    time.sleep(0.5)
    _, _, w, h = display.geometry(win)
    assert w >= 1024 and h >= 640


def test_closing_the_window_ends_the_process_with_status_0(launch):
    shell = launch()
    shell.wait_window()
    shell.close()
    assert shell.wait_exit() == 0


def test_cookies_of_the_platform_survive_a_restart(launch, platform, home):
    platform.serve_page("/", """<!doctype html><meta charset="utf-8"><script>
        const before = document.cookie;
        document.cookie = "sessao=abc123; max-age=86400; path=/";
        fetch("/report", {method: "POST", body: JSON.stringify({page: "cookie", before})});
    </script>""")
    first = launch()
    first.wait_window()
    assert platform.wait_report(lambda r: r.get("page") == "cookie")["before"] == ""
    first.close()
    assert first.wait_exit() == 0
    platform.reports.clear()

    second = launch()
    second.wait_window()
    assert "sessao=abc123" in platform.wait_report(lambda r: r.get("page") == "cookie")["before"]
