"""A screen smaller than the window: a small laptop, and 1920x1080 at 200 %
under X11 (GDK_SCALE) and on Wayland (an output of scale 2 in mutter's
default layout, where GTK reports the monitor in device pixels). The window
opens at the largest size that fits, minimum lowered, the whole of it with
its title bar on the screen."""
import os
import subprocess

import pytest

from conftest import BUILD, Shell, wait_for
from test_wayland import PAGE, PAGE_RGB, latest_size
from wayland import WaylandDisplay
from x11 import Display

SHOTS = os.path.join(BUILD, "e2e-screenshots")

# (name, display, environment, the page's width and height in CSS pixels
# before the menu bar is taken off): the work area less the frame allowance.
SCREENS = [
    ("x11-1366x768", lambda: Display(1366, 768), {}, (1350, 720)),
    ("x11-gdk-scale-2", lambda: Display(1920, 1080), {"GDK_SCALE": "2"}, (944, 492)),
    ("wayland-2x", lambda: WaylandDisplay(scale=2), {}, (944, 492)),
]


def page_box(path):
    """(left, top, width, height) of the page's colour in a screenshot, in
    device pixels: everything else is painted black and trimmed away (a black
    border first, so a page that reaches a corner is trimmed all the same)."""
    colour = "rgb(%d,%d,%d)" % PAGE_RGB
    out = subprocess.run(["convert", path, "-fuzz", "5%", "-fill", "black", "+opaque", colour,
                          "-bordercolor", "black", "-border", "1", "-trim",
                          "-format", "%X %Y %w %h", "info:"],
                         capture_output=True, text=True, check=True).stdout.split()
    x, y, w, h = (int(v) for v in out)
    return x - 1, y - 1, w, h


@pytest.mark.parametrize("name,make_display,env,content", SCREENS, ids=[s[0] for s in SCREENS])
def test_the_window_fits_a_small_or_scaled_screen(name, make_display, env, content, home,
                                                   platform, update_server):
    display = make_display().start()
    shell = None
    try:
        platform.serve_page("/", PAGE)
        shell = Shell(display, home, env=env)
        load = platform.wait_report(lambda r: r.get("event") == "load")
        # The size asked for, and the minimum come down to it: 1024x640 would
        # otherwise hold the window wider than this. mutter maximizes a window
        # that nearly fills the screen, which fits too.
        width, height = content
        scale = getattr(display, "scale", 1) if display.backend == "wayland" else 1

        os.makedirs(SHOTS, exist_ok=True)
        shot = os.path.join(SHOTS, f"fit-{name}.png")
        if display.backend == "wayland":
            # All of the page is on the output (none of it cut off at an
            # edge), and above it there is room for the menu bar and the
            # title bar with its close button. `load` may come before the
            # first frame reaches the screen, and the compositor may still
            # maximize the window after it; a page this small can even load
            # before the fitted size reaches the view. So the size at `load`
            # proves nothing here: look until the page is there at the size
            # it last reported.
            def whole_page():
                w, h = latest_size(platform)
                box = page_box(display.screenshot(shot))
                return box if box[2:] == (w * scale, h * scale) else None
            box = wait_for(whole_page, what="the page on the output, whole")
            left, top, w, h = box
            assert width <= w // scale <= display.width // scale, box
            assert top >= 50 * scale, (left, top, w, h)
        else:
            assert load["w"] == width and 0 < height - load["h"] < 80, load
            win = shell.wait_window()
            display.screenshot(shot)
            x, y, w, h = display.geometry(win)
            fl, fr, ft, fb = display.frame_extents(win)
            assert ft > 0
            assert x - fl >= 0 and y - ft >= 0, (x, y, fl, ft)
            assert x + w + fr <= display.width and y + h + fb <= display.height, (x, y, w, h)
    finally:
        if shell:
            shell.stop()
        display.stop()
