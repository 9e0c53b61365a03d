"""Updates killed (SIGKILL) at random moments between the user's acceptance
and the relaunch: every time one whole version is installed, it starts, and
the next update completes and leaves no working folder.

The moments come from a seeded generator; the seed is printed (and named in
every failure), and VELMORA_KILL_SEED=<seed> replays the same moments.
VELMORA_KILL_ROUNDS changes the number of rounds (30)."""
import os
import random
import shutil
import time

from conftest import BUILD, SOCKET
from test_update_faults import (LATER, NEW, OLD, accept, kill_relaunched, leftovers, make_install,  # noqa: F401
                                place, publish, release_of, same_file, update_lines)

SEED = int(os.environ.get("VELMORA_KILL_SEED") or time.time_ns() % 2 ** 32)
ROUNDS = int(os.environ.get("VELMORA_KILL_ROUNDS") or 30)


def test_updates_killed_at_random_moments_always_leave_a_whole_version_that_updates_again(
        launch, display, update_server, place, tmp_path):
    print(f"\nkill loop: seed {SEED} (VELMORA_KILL_SEED={SEED} replays it), {ROUNDS} rounds")
    rnd = random.Random(SEED)
    binary = os.path.join(place["folder"], "velmora-desktop")
    env = {"TMPDIR": place["tmp"]}
    # Both releases are signed once; each round picks the routes it needs.
    offers = {}
    for version, program in (("0.3.0", NEW), ("0.4.0", LATER)):
        publish(update_server, str(tmp_path / version), release_of(program), version)
        offers[version] = dict(update_server.routes)

    def offer(version):
        update_server.routes.clear()
        update_server.routes.update(offers[version])

    def reinstall_old():
        kill_relaunched(place["folder"])
        shutil.rmtree(place["folder"])
        make_install(place["folder"], OLD)

    def forget_socket():
        if os.path.exists(SOCKET):
            os.unlink(SOCKET)

    # A first, whole update tells how long the window to kill in lasts here.
    offer("0.3.0")
    shell = launch(binary=binary, env=env)
    accept(display)
    accepted = time.monotonic()
    assert shell.wait_exit(120) == 0, shell.stderr()
    span = (time.monotonic() - accepted) * 1.2

    for round_ in range(ROUNDS):
        where = f"seed {SEED}, round {round_}"
        reinstall_old()
        forget_socket()
        offer("0.3.0")
        delay = rnd.uniform(0, span)
        shell = launch(binary=binary, env=env)
        accept(display)
        time.sleep(delay)
        shell.proc.kill()
        shell.proc.wait(30)
        kill_relaunched(place["folder"])  # when the kill came after the relaunch
        forget_socket()

        assert sorted(os.listdir(place["folder"])) == ["velmora-desktop", "velmora-swap"], where
        survivor_is_new = same_file(binary, NEW)
        assert survivor_is_new or same_file(binary, OLD), where
        # Each version ships its own helper, built beside its program.
        assert same_file(os.path.join(place["folder"], "velmora-swap"),
                         os.path.join(os.path.dirname(NEW if survivor_is_new else OLD),
                                      "velmora-swap")), where

        # The survivor starts and takes the next update, which cleans up.
        offer("0.4.0" if survivor_is_new else "0.3.0")
        again = launch(binary=binary, env=env)
        accept(display)
        assert again.wait_exit(120) == 0, f"{where}: {again.stderr()}"
        assert update_lines(again) == [], where
        assert same_file(binary, LATER if survivor_is_new else NEW), where
        assert leftovers(place) == [], where
        kill_relaunched(place["folder"])
        again.stop()
        shell.stop()
