"""The program and its window system load wherever the system allows: from
memory, or, when memory files may not be executable, from a private file
removed at once."""
import os
import stat

import pytest

from conftest import BINARY, IDENTIFIER, RUNTIME_DIR


def module_mappings(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}


CASES = [
    # memfd_create refused?  runtime folder?  where the module comes from
    ("memory", False, True, None),
    ("runtime folder", True, True, lambda home: RUNTIME_DIR),
    ("cache folder", True, False, lambda home: os.path.join(home, ".cache")),
]


@pytest.mark.parametrize("refused,runtime,base", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_window_system_module_loads(launch, home, display, faults, refused, runtime, base):
    env = {} if runtime else {"XDG_RUNTIME_DIR": None}
    argv = dict(binary=faults["no_exec_memfd"], args=(BINARY,)) if refused else {}
    shell = launch(env=env, **argv)
    shell.wait_window()
    maps = module_mappings(shell.proc.pid)
    if base is None:
        assert {"/memfd:velmora-app (deleted)", "/memfd:velmora-gtk (deleted)"} <= maps
        return
    folder = os.path.join(base(home), IDENTIFIER, "module")
    # The program's module and the window system's, each from a file of its own.
    loaded = {m for m in maps if m.startswith(folder + "/") and m.endswith(" (deleted)")}
    assert len(loaded) == 2, sorted(maps)
    # Loaded, then gone; the folder is the user's alone.
    assert os.listdir(folder) == []
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    # A launch handed over never needs the module.
    assert launch(env=env, **argv).wait_exit() == 0

