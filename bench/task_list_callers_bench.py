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
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scale_bench  # noqa: E402
from scale_bench import CONSOLE, MIB  # noqa: E402

TASKS = int(os.environ.get("BENCH_TASKS", "50000"))
CALLERS = int(os.environ.get("BENCH_CALLERS", "20"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "30"))
GOAL_MIB = 64


class Console(scale_bench.Console):
    # Bringing back tens of thousands of side files takes longer than a start's usual wait.
    def wait(self, pred, timeout=900):
        return super().wait(pred, max(timeout, 900))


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
    c = Console(work, "http://127.0.0.1:9", before=side_files)
    try:
        idle = c.status_kib("VmRSS") / 1024
        size = 0
        for _ in range(ROUNDS):
            sent = [c.send("get_download_tasks", {})[0] for _ in range(callers)]
            c.wait(lambda: all(i in c.answers for i in sent))
            for i in sent:
                raw = c.answers.pop(i)[1]
                if not raw.startswith(b'{"id":%d,"ok":[' % i):
                    raise RuntimeError(f"get_download_tasks failed: {raw[:200]!r}")
                size = len(raw)
        return idle, c.status_kib("VmRSS") / 1024, c.status_kib("VmHWM") / 1024, size / MIB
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
