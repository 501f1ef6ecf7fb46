#!/usr/bin/env python3
"""The console's resident memory after many task lists, asked one at a time and by many callers
at once, in one run on this machine:

  serial      ROUNDS rounds of one get_download_tasks           (the peer)
  concurrent  ROUNDS rounds of CALLERS get_download_tasks sent together

each by a fresh console holding TASKS tasks (brought back from their side files at its start),
answers read whole before the next round. The figure is the concurrent console's VmRSS after its
last round less the serial one's (goal: <= +64 MiB); each console's VmRSS before its first list
and its VmHWM are shown beside it.

Run: bench/task_list_callers_bench.py
Environment: BENCH_TASKS (default 50000), BENCH_CALLERS (20), BENCH_ROUNDS (30),
BRISEL_BIN_DIR (default build/bin). Prints one table; a row that misses its goal says MISS.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONSOLE = os.path.join(os.environ.get("BRISEL_BIN_DIR", os.path.join(ROOT, "build", "bin")),
                       "brisel-console")
MIB = 1 << 20
TASKS = int(os.environ.get("BENCH_TASKS", "50000"))
CALLERS = int(os.environ.get("BENCH_CALLERS", "20"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "30"))
GOAL_MIB = 64


class Console:
    """brisel-console with its own HOME, the side files `before` lays down in it; the answers'
    raw lines by id."""

    def __init__(self, work, before):
        self.home = tempfile.mkdtemp(dir=work, prefix="home-")
        before(self.home)
        env = {k: v for k, v in os.environ.items()
               if not k.lower().endswith("_proxy") and k != "MALLOC_ARENA_MAX"}
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
                    "XDG_DATA_HOME": os.path.join(self.home, "data"),
                    "BRISEL_SECRET_STORE": "file", "HF_ENDPOINT": "http://127.0.0.1:9",
                    "BRISEL_SERVICE_URL": "http://127.0.0.1:9/api/v1/public"})
        self.proc = subprocess.Popen([CONSOLE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.cond = threading.Condition()
        self.answers = {}
        self.ready = False
        self.n = 0
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda: self.ready)

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                if raw.startswith(b'{"id"'):
                    self.answers[int(raw[6:raw.index(b",")])] = raw
                elif b'"ready"' in raw:
                    self.ready = True
                self.cond.notify_all()

    def wait(self, pred, timeout=1800):
        deadline = time.time() + timeout
        with self.cond:
            while not pred():
                if time.time() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("the console did not answer")
                self.cond.wait(0.5)

    def send(self, cmd):
        self.n += 1
        self.proc.stdin.write(json.dumps({"id": self.n, "cmd": cmd}).encode() + b"\n")
        self.proc.stdin.flush()
        return self.n

    def status_mib(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) / 1024
        return 0

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(60)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def side_files(home):
    """Unfinished downloads in the default download folder: each comes back as a task."""
    folder = os.path.join(home, "config", "com.kelvorn.brisel", "downloads")
    os.makedirs(folder)
    for i in range(TASKS):
        name = f"00000000-0000-4000-8000-{i:012}"
        meta = {"schema_version": 1, "downloaded_bytes": 1, "total_size": 1000,
                "final_path": os.path.join(folder, f"models/m-{i:05}.gguf"),
                "part_path": os.path.join(folder, f"{name}.part"), "sha256_expected": None,
                "repo_id": "bench/tasks", "filename": f"models/m-{i:05}.gguf"}
        with open(os.path.join(folder, f"{name}.part.meta"), "w") as f:
            json.dump(meta, f)
        with open(os.path.join(folder, f"{name}.part"), "wb") as f:
            f.write(b"x")


def lists(work, callers):
    """A fresh console's VmRSS before its first list, after the last round, and its VmHWM
    (MiB), with the answer's size."""
    c = Console(work, side_files)
    try:
        idle = c.status_mib("VmRSS")
        size = 0
        for _ in range(ROUNDS):
            sent = [c.send("get_download_tasks") for _ in range(callers)]
            c.wait(lambda: all(i in c.answers for i in sent))
            for i in sent:
                with c.cond:
                    raw = c.answers.pop(i)
                if not raw.startswith(b'{"id":%d,"ok":[' % i):
                    raise RuntimeError(f"get_download_tasks failed: {raw[:200]!r}")
                size = len(raw)
            raw = None
        return idle, c.status_mib("VmRSS"), c.status_mib("VmHWM"), size / MIB
    finally:
        c.close()


def main():
    if not os.path.exists(CONSOLE):
        print(f"task list callers bench: {CONSOLE} is missing (scripts/build)")
        return 0
    work = tempfile.mkdtemp(prefix="brisel-task-list-bench-")
    try:
        with open("/proc/loadavg") as f:
            load = f.read().split()[:3]
        serial = lists(work, 1)
        concurrent = lists(work, CALLERS)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    growth = concurrent[1] - serial[1]
    print(f"{TASKS:,} tasks, answer {serial[3]:.1f} MiB, {ROUNDS} rounds, load {' '.join(load)}")
    print(f"{'case':34} {'VmRSS before':>13} {'VmRSS after':>12} {'VmHWM':>9}")
    for label, (idle, after, peak, _) in [("serial: 1 call a round", serial),
                                          (f"concurrent: {CALLERS} calls a round", concurrent)]:
        print(f"{label:34} {idle:10.1f} MiB {after:8.1f} MiB {peak:5.1f} MiB")
    verdict = "ok" if growth <= GOAL_MIB else "MISS"
    print(f"concurrent - serial after {ROUNDS * CALLERS} lists: {growth:+.1f} MiB "
          f"(goal <= +{GOAL_MIB} MiB) {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
