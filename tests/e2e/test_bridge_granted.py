"""The dialog and opener commands under a grant: the test-only build whose
access table grants them to the platform origin."""
import os
import shutil
import time

import pytest

from bridge_pages import bridge_page
from conftest import BUILD, PATIENCE, wait_for

GRANTS_BINARY = os.path.abspath(os.path.join(BUILD, "velmora-desktop-grants"))
SHOTS = os.path.abspath(os.path.join(BUILD, "e2e-screenshots"))
pytestmark = pytest.mark.skipif(not os.path.exists(GRANTS_BINARY),
                                reason="the granting build is made only with VELMORA_E2E")


def wait_windows(display, pid, count, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        wins = display.find_windows("Velmora FT", pid=pid)
        if len(wins) == count:
            return wins
        time.sleep(0.1)
    raise AssertionError(f"expected {count} windows, have {display.find_windows('Velmora FT', pid=pid)}")


def open_dialog(display, shell, main):
    wins = wait_windows(display, shell.proc.pid, 2)
    return next(w for w in wins if w != main)


def press(display, window, key):
    display.xdotool("windowactivate", "--sync", str(window), check=False)
    display.xdotool("key", "--clearmodifiers", key)


def test_alert_shows_a_native_dialog_on_the_window_and_the_page_goes_on(launch, platform, display,
                                                                         home):
    platform.serve_page("/", bridge_page("""
    const before = performance.now();
    alert("x");
    report({page: "alerted", ms: performance.now() - before});
    """))
    shell = launch(binary=GRANTS_BINARY)
    main = shell.wait_window()
    # The page went on while the alert is still open: nobody answers it, so a
    # blocking alert would never report at all.
    assert platform.wait_report(lambda r: r.get("page") == "alerted")["ms"] < 2000
    dialog = open_dialog(display, shell, main)
    transient = display.run("xprop", "-id", str(dialog), "WM_TRANSIENT_FOR").stdout
    assert hex(main) in transient
    time.sleep(0.5)
    os.makedirs(SHOTS, exist_ok=True)
    # Kept in the build folder for a person to look at: headline "Velmora FT",
    # the text "x", one "OK" button.
    shutil.copy(display.screenshot(os.path.join(home, "alert.png"), dialog),
                os.path.join(SHOTS, "alert.png"))
    press(display, dialog, "Return")
    wait_windows(display, shell.proc.pid, 1)


def test_confirm_resolves_true_for_ok_and_false_otherwise(launch, platform, display):
    platform.serve_page("/", bridge_page("""
    for (const round of [1, 2]) {
      report({page: "asking", round});
      report({page: "answered", round, answer: await settle(confirm("seguir?"))});
    }
    """))
    shell = launch(binary=GRANTS_BINARY)
    main = shell.wait_window()
    # Return presses the default button, the first: "OK".
    press(display, open_dialog(display, shell, main), "Return")
    first = platform.wait_report(lambda r: r.get("page") == "answered" and r["round"] == 1)
    assert first["answer"] == {"ok": True}
    # Escape closes the dialog without a button: "Cancel".
    press(display, open_dialog(display, shell, main), "Escape")
    second = platform.wait_report(lambda r: r.get("page") == "answered" and r["round"] == 2)
    assert second["answer"] == {"ok": False}


def test_a_new_window_link_is_handed_to_the_system_opener(launch, platform, display):
    platform.serve_page("/", bridge_page("""
    document.body.insertAdjacentHTML("beforeend",
      '<a id="web" href="https://example.com/x?y=1" target="_blank" style="font-size:60px">web</a><br>' +
      '<a id="mail" href="mailto:suporte@example.com" target="_blank" style="font-size:60px">mail</a>');
    const at = (id) => { const b = document.getElementById(id).getBoundingClientRect();
                         return [b.left + b.width / 2, b.top + b.height / 2]; };
    report({page: "result", web: at("web"), mail: at("mail")});
    """))
    shell = launch(binary=GRANTS_BINARY)
    win = shell.wait_window()
    r = platform.wait_report(lambda r: r.get("page") == "result")
    for name in ["web", "mail"]:
        x, y = r[name]
        display.xdotool("mousemove", "--window", str(win), str(int(x)), str(int(y)))
        display.xdotool("click", "1")
        time.sleep(0.3)
    wait_for(lambda: len(shell.opened()) >= 2, what="both links handed to the opener")
    assert shell.opened() == [["https://example.com/x?y=1"], ["mailto:suporte@example.com"]]
    assert len(display.find_windows("Velmora FT", pid=shell.proc.pid)) == 1
