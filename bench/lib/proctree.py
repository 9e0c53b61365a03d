"""The processes of one launched program, found by a marker in their
environment (inherited by the web and network processes of WebKit and by
every process of Chromium) and by descent from the launched process, and
their memory and CPU summed."""
import os
import signal
import time

TAG_VAR = "BENCH_TAG"
TICK = os.sysconf("SC_CLK_TCK")


def _stat(pid):
    """(state, parent, cpu ticks, start time) of a process, or None."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            text = f.read().decode("ascii", "replace")
    except OSError:
        return None
    fields = text[text.rfind(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[11]) + int(fields[12]), int(fields[19])


def pids_of(tag, root=None):
    needle = ("\0%s=%s\0" % (TAG_VAR, tag)).encode()
    found, parent = set(), {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        st = _stat(pid)
        if st is None or st[0] in "ZX":
            continue
        parent[pid] = st[1]
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                environ = b"\0" + f.read(1 << 20) + b"\0"
        except OSError:
            continue
        if needle in environ:
            found.add(pid)
    frontier = {root} if root in parent else set()
    while frontier:
        found |= frontier
        frontier = {p for p, pp in parent.items() if pp in frontier and p not in found}
    return sorted(found)


class Sample:
    def __init__(self):
        self.pss_kb = self.rss_kb = self.uss_kb = self.procs = 0
        self.cpu = {}  # (pid, start time) -> ticks, so a reused pid is another process
        self.names = {}  # (pid, start time) -> the process's name
        self.pss_by_name = {}  # process name -> kB, to tell which process grows

    @property
    def cpu_s(self):
        return sum(self.cpu.values()) / TICK

    def cpu_since(self, earlier):
        """CPU seconds spent between two samples, by processes alive at the
        later one (a process that began in between counts from its start)."""
        return sum(t - earlier.cpu.get(k, 0) for k, t in self.cpu.items()) / TICK

    def cpu_by_name_since(self, earlier):
        """The same, split by process name (UI, web, network process...)."""
        split = {}
        for k, t in self.cpu.items():
            split[self.names[k]] = split.get(self.names[k], 0) + (t - earlier.cpu.get(k, 0)) / TICK
        return split


def sample(pids):
    s = Sample()
    for pid in pids:
        fields = {}
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    key, _, value = line.partition(":")
                    value = value.split()
                    if len(value) == 2 and value[1] == "kB":
                        fields[key] = int(value[0])
        except OSError:
            continue
        st = _stat(pid)
        if "Pss" not in fields or st is None:
            continue
        try:
            with open("/proc/%d/comm" % pid) as f:
                name = f.read(64).strip()
        except OSError:
            continue
        s.pss_kb += fields["Pss"]
        s.pss_by_name[name] = s.pss_by_name.get(name, 0) + fields["Pss"]
        s.rss_kb += fields.get("Rss", 0)
        # Pages no other process maps: unlike PSS, not moved by whoever else
        # on the machine maps the same libraries.
        s.uss_kb += fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
        s.procs += 1
        s.cpu[(pid, st[3])] = st[2]
        s.names[(pid, st[3])] = name
    return s


def stop(tag, launched, grace=5.0):
    """Ends a program: SIGTERM to the launched process, then SIGTERM and
    SIGKILL to whatever still carries its marker. Only processes of this
    launch are signalled. True when none is left."""
    if launched.poll() is None:
        launched.terminate()
        try:
            launched.wait(grace)
        except Exception:
            pass
    for sig in (signal.SIGTERM, signal.SIGKILL):
        left = pids_of(tag, launched.pid if launched.poll() is None else None)
        if not left:
            break
        for pid in left:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and pids_of(tag):
            time.sleep(0.05)
    if launched.poll() is None:
        launched.kill()
    launched.wait()
    return not pids_of(tag)
