#!/usr/bin/env python3
"""Commands on a slow disk (a NAS, a USB stick): the save folders are on brisel-slow-fs, a FUSE
passthrough whose every write sleeps DELAY ms, and each command is timed, from its request
written to its answer read, while another download's side file is being written:

  pause    pause_download of b, sent once a's pause has its transfer writing a's side file
           (peer: the same on the same file system without the delay; goal <= 50 ms)
  import   import_unfinished_download of y, sent once the import of x writes x's new side
           file (peer: the same import alone on the slow disk: one write of its own)

Run: bench/slow_disk_bench.py        (as root, or where /dev/fuse may be mounted)
Environment: BENCH_DELAY_MS (default 200), BENCH_ROUNDS (5), BRISEL_BIN_DIR (build/bin).
Prints one table with best/median of the rounds; a row that misses its goal says MISS.
"""
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "integration"))
from brisel import CONSOLE, Console, FakeHub, Home  # noqa: E402
from slow_disk import SlowDisk  # noqa: E402

DELAY = int(os.environ.get("BENCH_DELAY_MS", "200"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
SIZE, HELD = 1_000_000, 400_000
REPO = "org/model"
PAUSE_GOAL_MS = 50


def timed(console, cmd, args):
    t0 = time.perf_counter()
    line = console.call(cmd, args, timeout=120)
    if "err" in line:
        raise RuntimeError(f"{cmd} failed: {line['err']}")
    return (time.perf_counter() - t0) * 1000


def stalled(hub, n):
    import urllib.request
    with urllib.request.urlopen(f"{hub.url}/__control/stats", timeout=10) as r:
        return json.loads(r.read())["stalled"] >= n


def pause_round(c, hub, disk, r):
    """Milliseconds of b's pause while a's transfer writes a's side file."""
    files = {f"{REPO}/{n}{r}.bin": {"size": SIZE} for n in ("a", "b")}
    hub.set(files=files, faults=[{"kind": "stall", "at": HELD, "until": f"go{r}"}],
            _fault_hits={})
    save = os.path.join(disk.path, f"pause{r}")
    a, b = c.ok("start_download_batch", {"repoId": REPO, "saveDir": save, "files": [
        {"filename": f"a{r}.bin", "size": SIZE}, {"filename": f"b{r}.bin", "size": SIZE}]})
    c.wait_for(lambda: stalled(hub, 2), 60, "both downloads to stall")
    disk.watch(f"{a}.part.meta")
    c.ok("pause_download", {"taskId": a})
    disk.wait_line("writing", f"{a}.part.meta", timeout=60)
    ms = timed(c, "pause_download", {"taskId": b})
    c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(a)) >= 2, 60, "a paused")
    hub.set(**{f"go{r}": True})
    return ms


def unfinished(folder, old_id):
    os.makedirs(folder)
    with open(os.path.join(folder, f"{old_id}.part"), "wb") as f:
        f.write(b"x" * 100)
    meta = {"schema_version": 1, "downloaded_bytes": 100, "total_size": SIZE,
            "final_path": os.path.join(folder, "m.bin"),
            "part_path": os.path.join(folder, f"{old_id}.part"), "sha256_expected": None,
            "repo_id": REPO, "filename": "m.bin"}
    path = os.path.join(folder, f"{old_id}.part.meta")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(meta, f)
    return path


def import_round(c, disk, r, beside):
    """Milliseconds of y's import, while x's import writes (beside) or alone."""
    x = unfinished(os.path.join(disk.path, f"x{r}{beside}"), "0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3")
    y = unfinished(os.path.join(disk.path, f"y{r}{beside}"), "1b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3")
    first = None
    if beside:
        disk.watch(f"/x{r}{beside}/")
        first = c.request("import_unfinished_download", {"metaPath": x})
        disk.wait_line("writing", f"/x{r}{beside}/", timeout=60)
    ms = timed(c, "import_unfinished_download", {"metaPath": y})
    if first is not None:
        c.answer(first, timeout=120)
    return ms


def best_med(xs):
    return min(xs), statistics.median(xs)


def main():
    why = SlowDisk.why_not()
    if why or not os.path.exists(CONSOLE):
        print(f"slow disk bench: {why or CONSOLE + ' is missing (scripts/build)'}")
        return 0
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    hub = FakeHub()
    sides = {}
    try:
        for label, delay in (("slow", DELAY), ("fast", 0)):
            disk = SlowDisk(delay)
            home = Home()
            c = None
            try:
                if not disk.mounted:
                    print(f"slow disk bench: the FUSE mount is refused: {disk.error()}")
                    return 0
                c = Console(home, env={"HF_ENDPOINT": hub.url})
                pauses, alone, beside = [], [], []
                for r in range(ROUNDS):
                    pauses.append(pause_round(c, hub, disk, f"{label}{r}"))
                    if label == "slow":
                        alone.append(import_round(c, disk, r, ""))
                        beside.append(import_round(c, disk, r, "b"))
                sides[label] = (pauses, alone, beside)
            finally:
                if c:
                    disk.release()
                    c.close()
                disk.close()
                home.cleanup()
    finally:
        hub.stop()
    slow, fast = sides["slow"], sides["fast"]
    print(f"writes delayed {DELAY} ms, {ROUNDS} rounds, load {load}")
    print(f"{'case':52} {'ours best/med':>16} {'peer best/med':>16}  goal")
    p, q = best_med(slow[0]), best_med(fast[0])
    ok = "ok" if p[1] <= PAUSE_GOAL_MS else "MISS"
    print(f"{'pause while another side file is written, ms':52} {p[0]:7.1f}/{p[1]:7.1f} "
          f"{q[0]:7.1f}/{q[1]:7.1f}  <= {PAUSE_GOAL_MS} ms {ok}")
    i, j = best_med(slow[2]), best_med(slow[1])
    print(f"{'import while another import writes, ms':52} {i[0]:7.1f}/{i[1]:7.1f} "
          f"{j[0]:7.1f}/{j[1]:7.1f}  ratio {i[1] / j[1]:.2f} (<= 1.3: no wait behind it)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
