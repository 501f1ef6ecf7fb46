#!/usr/bin/env python3
"""What another process's downloads cost a batch: a batch of 2,000 files into a folder that
holds 2,000 side files of downloads this console does not run (another process's, as a second
home on one shared folder leaves them), against the same batch into an empty folder, in one run.

The batch reads the folder's side files and queue journals once, to refuse a target another
process holds; the peer row is the same batch where there is nothing to read. Each time is
request to answer; each round starts a fresh console for each side, in turn, and the best round
is shown beside the median.

Run: bench/other_process_targets_bench.py
Environment: BENCH_OTHER_FILES (default 2000), BENCH_ROUNDS (default 7), BRISEL_BIN_DIR
(default build/bin); BENCH_BEFORE_BIN_DIR names a second build whose rows ("[before]") are
measured in the same run. Prints one table, exits 0.
"""
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scale_bench import BUILDS, CONSOLE, Console, best_med  # noqa: E402

FILES = int(os.environ.get("BENCH_OTHER_FILES", "2000"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "7"))
GOAL = 1.5  # the batch beside 2,000 side files takes at most this many times its empty time


def side_files(folder, n):
    """`n` side files of another process's paused downloads, each with its partial file."""
    os.makedirs(folder)
    for i in range(n):
        name = f"00000000-0000-4000-8000-{i:012}"
        meta = {"schema_version": 1, "downloaded_bytes": 1, "total_size": 1000,
                "final_path": os.path.join(folder, f"theirs-{i:05}.gguf"),
                "part_path": os.path.join(folder, f"{name}.part"), "sha256_expected": None,
                "repo_id": "bench/other", "filename": f"theirs-{i:05}.gguf"}
        with open(os.path.join(folder, f"{name}.part.meta"), "w") as f:
            json.dump(meta, f, indent=2)
        with open(os.path.join(folder, f"{name}.part"), "wb") as f:
            f.write(b"x")


def one_batch(console, folder, fill):
    """The time of one batch of FILES files into `folder` (filled with side files first)."""
    c = Console(WORK, "http://127.0.0.1:9", console=console)
    try:
        if fill:
            side_files(folder, FILES)
        files = [{"filename": f"ours-{i:05}.gguf", "size": 1000} for i in range(FILES)]
        _, took, _ = c.call("start_download_batch",
                            {"repoId": "bench/other", "saveDir": folder, "files": files})
        return took
    finally:
        c.close()


WORK = None


def main():
    global WORK
    if not os.path.exists(CONSOLE):
        print(f"other process targets bench: {CONSOLE} is missing (scripts/build)")
        return 0
    WORK = tempfile.mkdtemp(prefix="brisel-other-bench-")
    rows = []
    try:
        for label, console in BUILDS:
            full, empty = [], []
            for r in range(ROUNDS):
                empty.append(one_batch(console, os.path.join(WORK, f"empty{label}-{r}"), False))
                full.append(one_batch(console, os.path.join(WORK, f"full{label}-{r}"), True))
            ours, peer = best_med(full), best_med(empty)
            ratio = (ours[0] / peer[0], ours[1] / peer[1])
            rows.append((f"batch of {FILES:,}{label}", ours, peer, ratio, ratio[0] <= GOAL))
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    print(f"{'case':28} {f'beside {FILES:,} side files':>24} {'empty folder':>18} "
          f"{'ratio best/med':>14}  {'goal':8} result")
    for case, ours, peer, ratio, ok in rows:
        print(f"{case:28} {ours[0] * 1000:10.2f}/{ours[1] * 1000:8.2f} ms "
              f"{peer[0] * 1000:7.2f}/{peer[1] * 1000:7.2f} ms {ratio[0]:7.2f}/{ratio[1]:6.2f}  "
              f"<= {GOAL:.1f} x   {'ok' if ok else 'MISS'}")
    print(f"load: {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
