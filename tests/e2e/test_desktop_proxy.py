"""The shell follows the desktop's proxy settings, as the web engine does: a
proxy set in GNOME's settings (no proxy variables, as an app started from the
menu has) carries both the page and the update check."""
import os

import pytest

from conftest import PLATFORM_PORT, UPDATE_PORT, wait_for
from recording_proxy import RecordingProxy

PROXY_VARIABLES = ["http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy"]


def gnome_settings(home, mode, proxy_port):
    """GNOME's proxy settings in a private GSettings store (the keyfile back
    end), with nothing exempt, and the environment of a GNOME session that
    names no proxy."""
    folder = os.path.join(home, ".config", "glib-2.0", "settings")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "keyfile"), "w") as f:
        f.write(f"[system/proxy]\nmode='{mode}'\nignore-hosts=@as []\n"
                f"[system/proxy/http]\nhost='127.0.0.1'\nport={proxy_port}\n")
    env = {"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME",
           "GIO_USE_PROXY_RESOLVER": None}
    env.update({name: None for name in PROXY_VARIABLES})
    env.update({name.upper(): None for name in PROXY_VARIABLES})
    return env


@pytest.fixture
def proxy():
    p = RecordingProxy().start()
    yield p
    p.stop()


def test_a_manual_gnome_proxy_carries_the_page_and_the_update_check(launch, home, platform,
                                                                     update_server, proxy):
    shell = launch(env=gnome_settings(home, "manual", proxy.port))
    page = f"http://localhost:{PLATFORM_PORT}/"
    check = f"http://localhost:{UPDATE_PORT}/latest.json"
    wait_for(lambda: any(t.startswith(page) for t in proxy.seen()), what="the page via the proxy")
    wait_for(lambda: any(t.startswith(check) for t in proxy.seen()),
             what="the update check via the proxy")
    # The proxy's own page is no release JSON: the check says so, once.
    wait_for(lambda: "atualização: " in shell.stderr(), what="the check's line")
    assert shell.stderr().count("atualização: ") == 1
    assert platform.paths_requested() == []
    assert update_server.paths_requested() == []


def test_with_the_mode_none_neither_goes_through_the_proxy(launch, home, platform, update_server,
                                                          proxy):
    platform.serve_page("/", "<!doctype html><script>fetch('/report', {method: 'POST',"
                             " body: JSON.stringify({event: 'load'})})</script>")
    shell = launch(env=gnome_settings(home, "none", proxy.port))
    platform.wait_report(lambda r: r == {"event": "load"})
    wait_for(lambda: "/latest.json" in update_server.paths_requested(),
             what="the update check, direct")
    assert proxy.seen() == []
    assert "atualização: " not in shell.stderr()
