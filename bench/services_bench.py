#!/usr/bin/env python3
"""Services benchmarks, each measured against a peer tool in the same run, on this machine:

  listing  fetch_repo_files of a 10,000-file repository in pages of 1,000 from the fake hub,
           against curl fetching the same ten pages one after another        (bar: <= 1.2 x)
  scan     scan_local_models over 100,000 files (10,000 model files), warm cache,
           against find -type f -printf over the same tree                  (bar: <= 2 x)
  digest   get_file_details of a 1 GiB file, warm cache, against
           openssl dgst -sha256                                             (bar: >= 0.9 x rate)

Run: bench/services_bench.py [listing] [scan] [digest]   (all when none is named)
The console is build/bin/brisel-console (or $BRISEL_BIN_DIR). Each side runs several rounds;
the ratio is taken of the best rounds (the median ratio is shown beside it). Prints one table
and exits 0 whether or not a bar is met.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
from brisel import CONSOLE, FakeHub, Home  # noqa: E402

ROUNDS = 5


class RawConsole:
    """The console with answers read as raw lines, so that timing covers the command and the
    writing of its answer, not Python's JSON decoding."""

    def __init__(self, home, env=None):
        self.proc = subprocess.Popen([CONSOLE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=home.env(env))
        self.out = self.proc.stdout
        while b'"ready"' not in self.out.readline():
            pass
        self.n = 0

    def timed(self, cmd, args):
        self.n += 1
        line = json.dumps({"id": self.n, "cmd": cmd, "args": args}).encode() + b"\n"
        start = time.perf_counter()
        self.proc.stdin.write(line)
        self.proc.stdin.flush()
        while True:
            raw = self.out.readline()
            if raw.startswith(b'{"id":%d,' % self.n):
                break
        elapsed = time.perf_counter() - start
        if raw.startswith(b'{"id":%d,"err"' % self.n):
            raise RuntimeError(raw.decode())
        return elapsed, raw

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


def best_and_median(fn, rounds=ROUNDS):
    times = [fn() for _ in range(rounds)]
    return min(times), statistics.median(times)


def run_tool(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def bench_listing(home, rows):
    hub = FakeHub()
    try:
        repo = "bench/ten-thousand"
        hub.set(repos={repo: {"generate": 10000, "page_size": 1000}})
        urls = [f"{hub.url}/api/models/{repo}/tree/main?recursive=true"] + [
            f"{hub.url}/api/models/{repo}/tree/main?recursive=true&cursor={p}" for p in range(1, 10)]
        console = RawConsole(home, {"HF_ENDPOINT": hub.url})
        try:
            args = {"repoId": repo, "mirrorUrl": None, "token": None}
            _, raw = console.timed("fetch_repo_files", args)  # warm: pages cached by the hub
            count = len(json.loads(raw)["ok"])
            assert count == 10000, count
            ours = best_and_median(lambda: console.timed("fetch_repo_files", args)[0])
        finally:
            console.close()
        curl = ["curl", "-s", "-f"]
        for u in urls:
            curl += [u, "-o", "/dev/null"]
        peer = best_and_median(lambda: run_tool(curl))
        ratio = ours[0] / peer[0]
        rows.append(("listing 10,000 files / 10 pages", "curl, 10 pages in turn", ours, peer,
                     (ratio, ours[1] / peer[1]), "<= 1.2 x time", ratio <= 1.2))
    finally:
        hub.stop()


def make_tree(root, files=100_000, model_every=10):
    exts = [".gguf", ".safetensors", ".bin", ".onnx", ".pt"]
    n = 0
    for a in range(20):
        for b in range(50):
            d = os.path.join(root, f"org{a:02}", f"repo{b:02}")
            os.makedirs(d)
            for c in range(files // 1000):
                if n % model_every == 0:
                    name = f"model-{n:06}{exts[n % len(exts)]}"
                else:
                    name = f"file-{n:06}.json"
                with open(os.path.join(d, name), "wb") as f:
                    f.write(b"x" * (n % 7))
                n += 1
    return n


def bench_scan(home, rows):
    root = tempfile.mkdtemp(prefix="brisel-scan-bench-")
    try:
        make_tree(root)
        find = ["find", root, "-type", "f", "-printf", "%p\t%s\t%T@\n"]
        run_tool(find)  # warm the cache
        console = RawConsole(home)
        try:
            _, raw = console.timed("scan_local_models", {"baseDir": root})
            assert len(json.loads(raw)["ok"]) == 10_000
            ours = best_and_median(lambda: console.timed("scan_local_models", {"baseDir": root})[0])
        finally:
            console.close()
        peer = best_and_median(lambda: run_tool(find))
        ratio = ours[0] / peer[0]
        rows.append(("scan 100,000 files (10,000 models)", "find -type f -printf", ours, peer,
                     (ratio, ours[1] / peer[1]), "<= 2 x time", ratio <= 2.0))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def bench_digest(home, rows):
    d = tempfile.mkdtemp(prefix="brisel-digest-bench-")
    try:
        path = os.path.join(d, "one-gib.bin")
        block = os.urandom(1 << 20)
        with open(path, "wb") as f:
            for _ in range(1024):
                f.write(block)
        size = os.path.getsize(path)
        openssl = ["openssl", "dgst", "-sha256", path]
        run_tool(openssl)  # warm the cache
        console = RawConsole(home)
        try:
            _, raw = console.timed("get_file_details", {"path": path})
            expect = subprocess.run(openssl, check=True, capture_output=True, text=True).stdout
            assert json.loads(raw)["ok"]["sha256"] in expect
            ours = best_and_median(lambda: console.timed("get_file_details", {"path": path})[0], 3)
        finally:
            console.close()
        peer = best_and_median(lambda: run_tool(openssl), 3)
        gib = size / (1 << 30)
        ratio = peer[0] / ours[0]  # a ratio of rates: above 1 is faster than openssl
        rows.append(("SHA-256 of 1 GiB (get_file_details)", "openssl dgst -sha256", ours, peer,
                     (ratio, peer[1] / ours[1]), ">= 0.9 x rate", ratio >= 0.9))
        rows.append((f"  best rates: ours {gib / ours[0]:.2f} GiB/s, "
                     f"openssl {gib / peer[0]:.2f} GiB/s",
                     "", None, None, None, "", None))
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    wanted = sys.argv[1:] or ["listing", "scan", "digest"]
    if not os.path.exists(CONSOLE):
        print(f"services bench: {CONSOLE} not built; nothing measured")
        return 0
    home = Home()
    rows = []
    try:
        for name, fn in [("listing", bench_listing), ("scan", bench_scan),
                         ("digest", bench_digest)]:
            if name in wanted:
                try:
                    fn(home, rows)
                except Exception as e:  # a broken case is reported, the others still run
                    rows.append((f"{name}: failed ({e})", "", None, None, None, "", False))
    finally:
        home.cleanup()
    print(f"{'case':40} {'peer':26} {'ours best/med s':>16} {'peer best/med s':>16} "
          f"{'ratio best/med':>14}  {'bar':14} result")
    for case, peer_name, ours, peer, ratio, bar, ok in rows:
        if ours is None:
            print(f"{case:40} {'':26} {'':>16} {'':>16} {'':>14}  {bar:14} "
                  f"{'' if ok is None else ('ok' if ok else 'MISSED')}")
            continue
        print(f"{case:40} {peer_name:26} {ours[0]:7.3f}/{ours[1]:<8.3f} {peer[0]:7.3f}/{peer[1]:<8.3f} "
              f"{ratio[0]:6.2f}/{ratio[1]:<7.2f}  {bar:14} {'ok' if ok else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
