#!/usr/bin/env python3
"""The target check beside many tasks: an import of one side file, and a batch of one file,
beside 10,000 unfinished tasks against the same beside 10, in one run on this machine.

Each console starts with its tasks brought back from their side files (Paused tasks, which hold
their targets as queued ones do). Each time is request to answer, the best of several rounds
with the median beside it. The peer of each row is the same call beside 10 tasks: the ratio is
what the 10,000 tasks cost the call.

Run: bench/file_owners_bench.py
Environment: BENCH_HELD_TASKS (default 10000), BENCH_ROUNDS (default 9), BRISEL_BIN_DIR
(default build/bin); BENCH_BEFORE_BIN_DIR names a second build (the one before a change) whose
rows ("[before]") are measured in the same run. Prints one table, exits 0.
"""
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scale_bench import BUILDS, CONSOLE, Console, best_med  # noqa: E402

MANY = int(os.environ.get("BENCH_HELD_TASKS", "10000"))
FEW = 10
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "9"))
GOAL = 3.0  # the call beside 10,000 tasks takes at most this many times its time beside 10


def task_name(i):
    return f"00000000-0000-4000-8000-{i:012}"


def side_file(folder, name, final, part_bytes=1):
    meta = {"schema_version": 1, "downloaded_bytes": part_bytes, "total_size": 1000,
            "final_path": final, "part_path": os.path.join(folder, f"{name}.part"),
            "sha256_expected": None, "repo_id": "bench/held", "filename": os.path.basename(final)}
    with open(os.path.join(folder, f"{name}.part.meta"), "w") as f:
        json.dump(meta, f)
    with open(os.path.join(folder, f"{name}.part"), "wb") as f:
        f.write(b"x" * part_bytes)


def tasks_of(n):
    def make(home):
        folder = os.path.join(home, "config", "com.kelvorn.brisel", "downloads")
        os.makedirs(os.path.join(folder, "models"))
        for i in range(n):
            side_file(folder, task_name(i), os.path.join(folder, f"models/m-{i:05}.gguf"))
    return make


def measure(console, n):
    """(import times, batch times) of ROUNDS calls each beside `n` tasks."""
    c = Console(WORK, "http://127.0.0.1:9", before=tasks_of(n), console=console)
    try:
        picked = os.path.join(c.home, "picked")
        os.makedirs(picked)
        imports, batches = [], []
        for r in range(ROUNDS):
            name = f"11111111-0000-4000-8000-{r:012}"
            side_file(picked, name, os.path.join(picked, f"imported-{r}.bin"))
            _, took, _ = c.call("import_unfinished_download",
                                {"metaPath": os.path.join(picked, f"{name}.part.meta")})
            imports.append(took)
            # A new folder each round: nothing stands at the target.
            _, took, _ = c.call("start_download_batch",
                                {"repoId": "bench/held", "saveDir": os.path.join(c.home, f"b{r}"),
                                 "files": [{"filename": "one.bin", "size": 1000}]})
            batches.append(took)
        return imports, batches
    finally:
        c.close()


WORK = None


def main():
    global WORK
    if not os.path.exists(CONSOLE):
        print(f"file owners bench: {CONSOLE} is missing (scripts/build)")
        return 0
    WORK = tempfile.mkdtemp(prefix="brisel-held-bench-")
    rows = []
    try:
        for label, console in BUILDS:
            few = measure(console, FEW)
            many = measure(console, MANY)
            for k, what in enumerate(("import of one side file", "batch of one file")):
                ours, peer = best_med(many[k]), best_med(few[k])
                ratio = (ours[0] / peer[0], ours[1] / peer[1])
                rows.append((f"{what}{label}", ours, peer, ratio, ratio[0] <= GOAL))
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    print(f"{'case':34} {f'beside {MANY:,} best/med':>22} {f'beside {FEW} best/med':>18} "
          f"{'ratio best/med':>14}  {'goal':8} result")
    for case, ours, peer, ratio, ok in rows:
        print(f"{case:34} {ours[0] * 1000:10.2f}/{ours[1] * 1000:7.2f} ms "
              f"{peer[0] * 1000:7.2f}/{peer[1] * 1000:7.2f} ms {ratio[0]:7.2f}/{ratio[1]:6.2f}  "
              f"<= {GOAL:.0f} x   {'ok' if ok else 'MISS'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
