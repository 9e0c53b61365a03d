"""The whole update path in the real window: a 0.2.0 install, a loopback
update server offering 0.3.0 packaged and signed by the release tool."""
import os
import shutil
import signal
import subprocess
import time

import pytest

from conftest import BUILD, UPDATE_PORT, wait_for

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
KEY = os.path.join(ROOT, "demo", "keys", "demo.key")
PROMPT = "Atualização disponível"


def install_folder(base, binary_dir):
    folder = os.path.join(base, "velmora-ft")
    os.makedirs(folder)
    shutil.copy2(os.path.join(binary_dir, "velmora-desktop"), folder)
    shutil.copy2(os.path.join(BUILD, "velmora-swap"), folder)
    return folder


@pytest.fixture
def release(tmp_path, update_server):
    """Publishes 0.3.0 on the update server; returns the package's bytes."""
    staging = install_folder(str(tmp_path / "release-input"), os.path.join(BUILD, "next"))
    out = tmp_path / "release"
    subprocess.run([os.path.join(ROOT, "tools", "velmora-release"), "--install-dir", staging,
                    "--version", "0.3.0", "--secret-key", KEY, "--out", str(out),
                    "--base-url", f"http://localhost:{UPDATE_PORT}/pacotes"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    package = next(p for p in os.listdir(out)
              if p.endswith(".tar.gz") and not p.endswith("-install.tar.gz"))
    with open(out / "latest.json", "rb") as f:
        update_server.routes["/latest.json"] = (200, {"Content-Type": "application/json"}, f.read())
    with open(out / package, "rb") as f:
        body = f.read()
    update_server.routes[f"/pacotes/{package}"] = (200, {"Content-Type": "application/gzip"}, body)
    return {"path": f"/pacotes/{package}", "bytes": body}


@pytest.fixture
def app_folder(tmp_path):
    folder = install_folder(str(tmp_path / "opt"), BUILD)
    yield folder
    # The relaunched shell is nobody's child: find it by its executable.
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink(f"/proc/{pid}/exe").startswith(folder):
                    os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def test_accepting_the_prompt_installs_and_relaunches_the_new_version(launch, display, release, app_folder):
    shell = launch(binary=os.path.join(app_folder, "velmora-desktop"))
    shell.wait_window()
    prompt = display.wait_window(PROMPT)
    os.makedirs(os.path.join(BUILD, "e2e-screenshots"), exist_ok=True)
    display.screenshot(os.path.join(BUILD, "e2e-screenshots", "update-prompt.png"), prompt)
    display.xdotool("windowactivate", "--sync", str(prompt))
    display.xdotool("key", "--clearmodifiers", "Return")  # the first button is the default

    assert shell.wait_exit() == 0
    assert same_file(os.path.join(app_folder, "velmora-desktop"),
                     os.path.join(BUILD, "next", "velmora-desktop"))
    # The old shell has exited; a window of its pid is one the server has not
    # yet taken down.
    pids = lambda: {display.xdotool("getwindowpid", str(w), check=False)
                    for w in display.find_windows("Velmora FT")} - {"", str(shell.proc.pid)}
    new_pid = wait_for(lambda: next(iter(pids()), None), what="the relaunched window")
    assert os.readlink(f"/proc/{new_pid}/exe") == os.path.join(app_folder, "velmora-desktop")
    # No working folder is left beside the install.
    assert sorted(os.listdir(os.path.dirname(app_folder))) == ["velmora-ft"]
    assert shell.stderr().count("atualização:") == 0


def test_declining_changes_nothing_and_prints_nothing(launch, display, release, app_folder):
    shell = launch(binary=os.path.join(app_folder, "velmora-desktop"))
    shell.wait_window()
    prompt = display.wait_window(PROMPT)
    display.xdotool("windowactivate", "--sync", str(prompt))
    display.xdotool("key", "--clearmodifiers", "Tab", "Return")  # focus moves to "Depois"
    wait_for(lambda: not display.find_windows(PROMPT), what="the prompt to close")
    time.sleep(1)
    assert shell.proc.poll() is None
    assert same_file(os.path.join(app_folder, "velmora-desktop"), os.path.join(BUILD, "velmora-desktop"))
    assert "atualização" not in shell.stderr()


@pytest.mark.parametrize("fault, line", [
    ("tampered", "atualização: The signature verification failed\n"),
    ("missing", "atualização: `Download request failed with status: 404 Not Found`\n"),
])
def test_a_failed_update_keeps_the_running_version(launch, display, release, app_folder, update_server,
                                                   fault, line):
    if fault == "tampered":
        body = bytearray(release["bytes"])
        body[len(body) // 2] ^= 0x01
        update_server.routes[release["path"]] = (200, {}, bytes(body))
    else:
        del update_server.routes[release["path"]]
    shell = launch(binary=os.path.join(app_folder, "velmora-desktop"))
    shell.wait_window()
    prompt = display.wait_window(PROMPT)
    display.xdotool("windowactivate", "--sync", str(prompt))
    display.xdotool("key", "--clearmodifiers", "Return")
    wait_for(lambda: "atualização" in shell.stderr(), what="the error line")
    time.sleep(0.5)
    assert [l for l in shell.stderr().splitlines(keepends=True) if "atualiza" in l] == [line]
    assert shell.proc.poll() is None
    assert same_file(os.path.join(app_folder, "velmora-desktop"), os.path.join(BUILD, "velmora-desktop"))
    assert sorted(os.listdir(os.path.dirname(app_folder))) == ["velmora-ft"]
