"""`tools/velmora-release check` against a loopback update server: releases
made by the release tool and signed by minisign, judged by the shell's own
update code as the test build carries it."""
import base64
import copy
import io
import json
import os
import shutil
import subprocess
import tarfile

import pytest

from conftest import BUILD, UPDATE_ENDPOINT, UPDATE_PORT, _cache

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(ROOT, "tools", "velmora-release")
KEY = os.path.join(ROOT, "demo", "keys", "demo.key")
PUBKEY = os.path.join(ROOT, "demo", "keys", "demo.pub")
DEMO_KEY_ID = "6469BBB1E9636972"
ARCH = {"amd64": "x86_64", "arm64": "aarch64"}.get(os.uname().machine, os.uname().machine)
KEYS = [f"linux-{ARCH}-app", f"linux-{ARCH}"]
STEPS = ["settings", "manifest", "offer", "download", "signature", "unpack", "cleanup"]


def make_release(tmp, name, executable=os.path.join(BUILD, "next", "velmora-desktop"),
                 key=KEY, comment=None, version="0.3.0", extra=()):
    """Runs the release tool on an install folder holding `executable`."""
    staging = os.path.join(tmp, name, "input", "velmora-ft")
    os.makedirs(staging)
    shutil.copy2(executable, os.path.join(staging, "velmora-desktop"))
    out = os.path.join(tmp, name, "out")
    args = [TOOL, "--install-dir", staging, "--version", version, "--secret-key", key,
            "--out", out, "--base-url", f"http://localhost:{UPDATE_PORT}/pacotes/{name}"]
    if comment:
        args += ["--trusted-comment", comment]
    args += list(extra)
    subprocess.run(args, check=True, capture_output=True, stdin=subprocess.DEVNULL)
    package = next(p for p in os.listdir(out)
              if p.endswith(".tar.gz") and not p.endswith("-install.tar.gz"))
    with open(os.path.join(out, "latest.json")) as f:
        manifest = json.load(f)
    with open(os.path.join(out, package), "rb") as f:
        body = f.read()
    return {"manifest": manifest, "path": f"/pacotes/{name}/{package}", "bytes": body}


@pytest.fixture(scope="module")
def releases(tmp_path_factory):
    """Made once: the real next version, and small ones for the faults."""
    tmp = str(tmp_path_factory.mktemp("releases"))
    other = os.path.join(tmp, "other")
    os.makedirs(other)
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(other, "other.pub"),
                    "-s", os.path.join(other, "other.key")],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    script = os.path.join(tmp, "not-a-program")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nexec true\n")
    os.chmod(script, 0o755)
    small = os.path.join(BUILD, "velmora-swap")  # a real program of this build, and small
    return {
        "good": make_release(tmp, "good"),
        "other-key": make_release(tmp, "other-key", small, key=os.path.join(other, "other.key")),
        "unbound": make_release(tmp, "unbound", small, comment="timestamp:1700000000\tfile:x.tar.gz"),
        "bound-elsewhere": make_release(tmp, "bound-elsewhere", small,
                                        comment="timestamp:1700000000\tversion:0.3.1"),
        "script": make_release(tmp, "script", script),
    }


def publish(server, release, manifest=None, package=None):
    server.routes["/latest.json"] = (200, {"Content-Type": "application/json"},
                                     json.dumps(manifest or release["manifest"]).encode())
    server.routes[release["path"]] = (200, {"Content-Type": "application/gzip"},
                                      release["bytes"] if package is None else package)


def run_check(tmp_path, *args):
    """The tool as a maker runs it, with a temporary folder of its own."""
    tmp = tmp_path / "tmp"
    tmp.mkdir(exist_ok=True)
    env = {**os.environ, "TMPDIR": str(tmp),
           "VELMORA_RELEASE_CHECK": os.path.join(BUILD, "velmora-release-check")}
    proc = subprocess.run([TOOL, "check", *args], capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL, timeout=120)
    # Whatever the outcome, the unpacked copy is gone.
    assert os.listdir(tmp) == []
    return proc


def step_lines(stdout):
    return {line.split()[0]: line for line in stdout.splitlines() if line.split()[0] in STEPS}


def test_a_good_release_passes_every_step(tmp_path, update_server, releases):
    good = releases["good"]
    publish(update_server, good)
    proc = run_check(tmp_path, "--build-dir", BUILD)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    lines = step_lines(proc.stdout)
    assert list(lines) == STEPS
    assert all(line.split()[1] == "ok" for line in lines.values()), proc.stdout
    assert UPDATE_ENDPOINT in lines["manifest"] and "version 0.3.0" in lines["manifest"]
    assert f"0.3.0 over 0.2.0 for {KEYS[0]}" in lines["offer"]
    assert f"{len(good['bytes'])} bytes in" in lines["download"]
    assert f"key id {DEMO_KEY_ID}, signed for version 0.3.0" in lines["signature"]
    assert f"velmora-desktop: ELF 64-bit {ARCH} program" in lines["unpack"]
    assert "atualização" not in proc.stdout
    assert proc.stdout.splitlines()[-1] == f"verdict: a shell 0.2.0 on linux-{ARCH} would install 0.3.0"

    # The same as one JSON object, for a pipeline.
    proc = run_check(tmp_path, "--build-dir", BUILD, "--json")
    assert proc.returncode == 0
    report = json.loads(proc.stdout)
    assert report["verdict"] == "installs" and report["shellLine"] is None
    assert [s["step"] for s in report["steps"]] == STEPS and all(s["ok"] for s in report["steps"])
    by_name = {s["step"]: s for s in report["steps"]}
    assert by_name["download"]["bytes"] == len(good["bytes"])
    assert by_name["signature"]["keyId"] == DEMO_KEY_ID
    assert by_name["signature"]["signedVersion"] == "0.3.0"
    with tarfile.open(fileobj=io.BytesIO(good["bytes"])) as tar:
        members = [m for m in tar.getmembers() if "/" in m.name.strip("/")]
    assert by_name["unpack"]["entries"] == len(members)


def test_a_shell_given_only_the_key_judges_with_the_products_transport_rule(tmp_path, update_server,
                                                                          releases):
    publish(update_server, releases["good"])
    proc = run_check(tmp_path, "--pubkey", PUBKEY, "--endpoint", UPDATE_ENDPOINT)
    assert proc.returncode == 1
    assert proc.stdout.splitlines()[-1] == (
        "erro ao iniciar o aplicativo: The configured updater endpoint must use a secure "
        "protocol like `https`.")
    assert not any(r[1] == "/latest.json" for r in update_server.requests)

    proc = run_check(tmp_path, "--pubkey", PUBKEY, "--endpoint", UPDATE_ENDPOINT,
                     "--insecure-transport")
    assert proc.returncode == 0, proc.stdout
    assert "0.3.0 over 0.0.0" in step_lines(proc.stdout)["offer"]


def manifest_with_platforms(release, keys):
    manifest = copy.deepcopy(release["manifest"])
    entry = next(iter(manifest["platforms"].values()))
    manifest["platforms"] = {key: entry for key in keys}
    return manifest


def tampered(body):
    body = bytearray(body)
    body[len(body) // 2] ^= 0x01
    return bytes(body)


@pytest.mark.parametrize("fault, failing_step, line", [
    ("tampered", "signature", "atualização: The signature verification failed"),
    ("other-key", "signature",
     "atualização: The signature was created with a different key than the one provided"),
    ("bound-elsewhere", "signature",
     "atualização: The update was signed for version 0.3.1 but the update endpoint announced "
     "version 0.3.0. The endpoint response may have been tampered with to force installing a "
     "different release."),
    ("no-platform", "offer",
     "atualização: None of the fallback platforms `[\"" + KEYS[0] + "\", \"" + KEYS[1] +
     "\"]` were found in the response `platforms` object"),
    ("missing-package", "download",
     "atualização: `Download request failed with status: 404 Not Found`"),
    ("not-json", "manifest", None),
])
def test_a_release_a_shell_would_refuse_fails_with_the_shells_line(tmp_path, update_server, releases,
                                                                  fault, failing_step, line):
    release = releases.get(fault, releases["good"])
    publish(update_server, release)
    if fault == "tampered":
        publish(update_server, release, package=tampered(release["bytes"]))
    elif fault == "no-platform":
        publish(update_server, release, manifest_with_platforms(release, ["windows-x86_64"]))
    elif fault == "missing-package":
        del update_server.routes[release["path"]]
    elif fault == "not-json":
        update_server.routes["/latest.json"] = (200, {}, b"<html>maintenance</html>")
    proc = run_check(tmp_path, "--build-dir", BUILD)
    assert proc.returncode == 1, proc.stdout
    lines = step_lines(proc.stdout)
    assert list(lines)[-1] == failing_step and lines[failing_step].split()[1] == "FAIL"
    assert all(l.split()[1] == "ok" for name, l in lines.items() if name != failing_step)
    last = proc.stdout.splitlines()[-1]
    if line is None:
        # The JSON reader's own text, after the shell's prefix.
        assert last.startswith("atualização: ") and len(last) > len("atualização: ")
    else:
        assert last == line
    assert json.loads(run_check(tmp_path, "--build-dir", BUILD, "--json").stdout)["shellLine"] == last


def test_a_package_a_shell_could_not_start_is_refused(tmp_path, update_server, releases):
    publish(update_server, releases["script"])
    proc = run_check(tmp_path, "--build-dir", BUILD)
    assert proc.returncode == 1, proc.stdout
    lines = step_lines(proc.stdout)
    assert lines["unpack"].split()[1] == "FAIL"
    assert "velmora-desktop is not an ELF program" in lines["unpack"]
    assert lines["cleanup"].split()[1] == "ok"
    # The shell refuses it before anything is swapped, with this line.
    assert proc.stdout.splitlines()[-1] == (
        "atualização: refusing the package: velmora-desktop is not an ELF program")


def test_a_package_signed_for_another_platform_is_refused(tmp_path, update_server, releases):
    other = "linux-aarch64" if ARCH != "aarch64" else "linux-x86_64"
    release = releases["good"]
    publish(update_server, release, manifest_with_platforms(release, [other]))
    proc = run_check(tmp_path, "--build-dir", BUILD, "--target", other)
    assert proc.returncode == 1, proc.stdout
    assert step_lines(proc.stdout)["signature"].split()[1] == "FAIL"
    assert proc.stdout.splitlines()[-1] == (
        f"atualização: the package was signed as velmora-ft-0.3.0-linux-{ARCH}.tar.gz, a package "
        f"for linux-{ARCH}, but this shell runs on {other}")


@pytest.mark.parametrize("answer, args, reason", [
    ("same", ["--current", "0.3.0"], "offer      ok    no update: 0.3.0 is not newer than 0.3.0"),
    ("older", ["--current", "1.0.0"], "offer      ok    no update: 0.3.0 is not newer than 1.0.0"),
    ("204", [], f"manifest   ok    {UPDATE_ENDPOINT} answered 204 No Content"),
])
def test_no_update_says_why_and_that_the_shell_stays_silent(tmp_path, update_server, releases,
                                                           answer, args, reason):
    if answer != "204":
        publish(update_server, releases["good"])
    proc = run_check(tmp_path, "--build-dir", BUILD, *args)
    assert proc.returncode == 3, proc.stdout
    assert reason in proc.stdout.splitlines()
    assert "atualização" not in proc.stdout
    assert not any(r[1].startswith("/pacotes/") for r in update_server.requests)


def test_an_unbound_signature_follows_the_products_signed_version_rule(tmp_path, update_server, releases):
    rule = _cache("VELMORA_UPDATE_REQUIRE_SIGNED_VERSION", None)
    if rule is None:
        pytest.skip("the signed-version rule is not yet a build setting of this tree "
                    "(VELMORA_UPDATE_REQUIRE_SIGNED_VERSION)")
    publish(update_server, releases["unbound"])
    proc = run_check(tmp_path, "--build-dir", BUILD)
    if rule.upper() in ("ON", "TRUE", "1", "YES"):
        assert proc.returncode == 1, proc.stdout
        assert proc.stdout.splitlines()[-1] == (
            "atualização: The update signature does not specify the version it was signed for, "
            "which `requireSignedVersion` requires. Re-sign and re-publish this release, or "
            "disable `requireSignedVersion`.")
    else:
        assert proc.returncode == 0, proc.stdout
        assert "binds no version" in step_lines(proc.stdout)["signature"]


def test_a_package_over_the_unpack_caps_fails_with_the_shells_line(tmp_path, update_server, releases):
    cap = _cache("VELMORA_UNPACK_MAX_ENTRIES", None)
    if cap is None:
        pytest.skip("the unpack caps are not yet build settings of this tree (VELMORA_UNPACK_MAX_ENTRIES)")
    # One entry over the cap, each an empty file: small to send, refused before anything is written.
    package = tmp_path / "many.tar.gz"
    with tarfile.open(package, "w:gz", compresslevel=1) as tar:
        top = tarfile.TarInfo("velmora-ft")
        top.type = tarfile.DIRTYPE
        tar.addfile(top)
        empty = tarfile.TarInfo()
        for i in range(int(cap) + 1):
            empty.name = f"velmora-ft/f{i}"
            tar.addfile(empty)
    body = package.read_bytes()
    sig = tmp_path / "many.sig"
    subprocess.run(["minisign", "-S", "-s", KEY, "-m", str(package), "-x", str(sig),
                    "-t", "timestamp:1700000000\tversion:0.3.0"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    good = releases["good"]
    manifest = manifest_with_platforms(good, KEYS)
    for entry in manifest["platforms"].values():
        entry["signature"] = base64.b64encode(sig.read_bytes()).decode()
    publish(update_server, good, manifest, package=body)

    proc = run_check(tmp_path, "--build-dir", BUILD)
    assert proc.returncode == 1, proc.stdout
    lines = step_lines(proc.stdout)
    assert lines["signature"].split()[1] == "ok"
    unpack = lines["unpack"]
    assert unpack.split()[1] == "FAIL" and cap in unpack
    reason = unpack.split(None, 2)[2]
    assert proc.stdout.splitlines()[-1] == "atualização: " + reason
    assert lines["cleanup"].split()[1] == "ok"


def test_a_staged_rollout_is_written_by_the_tool_and_its_share_is_reported(tmp_path, update_server):
    import datetime
    import re
    start = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) - datetime.timedelta(hours=5)
    start_text = start.strftime("%Y-%m-%dT%H:%M:%SZ")
    end_text = (start + datetime.timedelta(hours=10)).strftime("%Y-%m-%dT%H:%M:%SZ")
    release = make_release(str(tmp_path), "staged", os.path.join(BUILD, "velmora-swap"),
                           extra=["--rollout-hours", "10", "--rollout-start", start_text])
    assert release["manifest"]["rollout"] == {"start": start_text, "hours": 10}
    publish(update_server, release)
    proc = run_check(tmp_path, "--build-dir", BUILD, "--json")
    rollout = next(s for s in json.loads(proc.stdout)["steps"] if s["step"] == "rollout")
    assert rollout["ok"] and rollout["start"] == start_text and rollout["end"] == end_text
    assert 0.49 < rollout["share"] < 0.52, rollout
    line = next(l for l in run_check(tmp_path, "--build-dir", BUILD).stdout.splitlines()
                if l.startswith("rollout"))
    assert re.fullmatch(rf"rollout +ok +(49\.9|5[01]\.\d)% of shells see 0\.3\.0 now; the last will "
                        rf"from {end_text}", line), line

    bad = subprocess.run([TOOL, "--install-dir", str(tmp_path), "--version", "0.3.0", "--secret-key", KEY,
                          "--out", str(tmp_path / "x"), "--base-url", "http://x/",
                          "--rollout-start", start_text], capture_output=True, text=True)
    assert bad.returncode == 2 and "--rollout-start needs --rollout-hours" in bad.stderr


def test_a_rollout_start_outside_the_sane_years_is_refused_by_the_tool_and_by_check(tmp_path,
                                                                                   update_server):
    # 9999 reads as a natural "hold"; the shells would once have offered it
    # to everybody at once.
    bad = subprocess.run([TOOL, "--install-dir", str(tmp_path), "--version", "0.3.0", "--secret-key", KEY,
                          "--out", str(tmp_path / "x"), "--base-url", "http://x/", "--rollout-hours", "10",
                          "--rollout-start", "9999-01-01T00:00:00Z"], capture_output=True, text=True)
    assert bad.returncode == 2, bad.stderr
    assert "--rollout-start 9999-01-01T00:00:00Z: expected a date in the years 2000 to 2200" in bad.stderr
    assert not os.path.exists(tmp_path / "x")

    release = make_release(str(tmp_path), "held", os.path.join(BUILD, "velmora-swap"),
                           extra=["--rollout-hours", "10"])
    manifest = copy.deepcopy(release["manifest"])
    manifest["rollout"]["start"] = "9999-01-01T00:00:00Z"
    publish(update_server, release, manifest)
    proc = run_check(tmp_path, "--build-dir", BUILD)
    assert proc.returncode == 1, proc.stdout
    assert step_lines(proc.stdout)["manifest"].split()[1] == "FAIL"
    assert proc.stdout.splitlines()[-1] == ("atualização: invalid value for `rollout.start`: "
                                            "9999-01-01T00:00:00Z, expected a date in the years 2000 to 2200")
