"""The update check runs in a process of its own: the window process of a
start without an update never maps the update engine's libraries, and the
check's process dying or outliving its shell harms nothing."""
import os
import signal
import threading
import time

import pytest

from conftest import wait_for

ENGINE_LIBRARIES = ("libcurl", "libsodium", "libarchive", "libgnutls", "velmora-update")


def mapped_libraries(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}


def engine_mappings(pid):
    return sorted(m for m in mapped_libraries(pid) if any(lib in m for lib in ENGINE_LIBRARIES))


def check_processes(shell_pid):
    """The shell's children that run the shell's own executable."""
    exe = os.readlink(f"/proc/{shell_pid}/exe")
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == shell_pid and os.readlink(f"/proc/{pid}/exe") == exe:
                found.append(int(pid))
        except (OSError, IndexError, ValueError):
            pass
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@pytest.fixture
def held_endpoint(update_server):
    """An update endpoint that keeps the request open until released."""
    release = threading.Event()

    def answer(handler):
        release.wait(60)
        return b""

    update_server.routes["/latest.json"] = (204, {}, answer)
    yield update_server
    release.set()


def test_a_start_without_an_update_keeps_the_engine_out_of_the_window(launch, update_server):
    shell = launch()
    shell.wait_window()
    wait_for(lambda: any(p.startswith("/latest.json") for _, p, _ in update_server.requests),
             what="the update check's request")
    wait_for(lambda: not check_processes(shell.proc.pid), what="the check process to end")
    assert engine_mappings(shell.proc.pid) == []
    assert "atualização" not in shell.stderr()


def test_the_check_process_holds_the_engine_and_a_killed_one_leaves_one_line(launch, held_endpoint):
    shell = launch()
    shell.wait_window()
    checker = wait_for(lambda: check_processes(shell.proc.pid), what="the check process")[0]
    wait_for(lambda: any(p.startswith("/latest.json") for _, p, _ in held_endpoint.requests),
             what="the held request")
    assert any("libcurl" in m for m in engine_mappings(checker))
    assert engine_mappings(shell.proc.pid) == []

    os.kill(checker, signal.SIGKILL)
    wait_for(lambda: "atualização" in shell.stderr(), what="the error line")
    time.sleep(0.5)
    assert [l for l in shell.stderr().splitlines(keepends=True) if "atualiza" in l] == [
        "atualização: the update check was ended by signal 9\n"]
    assert shell.proc.poll() is None
    assert shell.display.find_windows("Velmora FT")


@pytest.mark.parametrize("end", ["quit", "kill"])
def test_a_shell_that_ends_during_its_check_takes_the_check_with_it(launch, held_endpoint, end):
    # A server that never answers holds only the check: the shell still quits
    # at once, and no check process outlives it.
    shell = launch()
    shell.wait_window()
    checker = wait_for(lambda: check_processes(shell.proc.pid), what="the check process")[0]
    if end == "quit":
        shell.key("ctrl+q")
        assert shell.wait_exit(10) == 0
    else:
        shell.proc.kill()
        shell.proc.wait(10)
    wait_for(lambda: not alive(checker), timeout=10, what="the check process to end")


def test_a_stray_check_variable_is_reported_not_silent(launch):
    # Not the parent of the new process: it is no shell's check, and says so.
    shell = launch(env={"VELMORA_UPDATE_CHECK_PARENT": str(os.getpid() + 1000000)})
    assert shell.wait_exit(20) == 1
    assert "VELMORA_UPDATE_CHECK_PARENT is set, but no shell is waiting" in shell.stderr()
