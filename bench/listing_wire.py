#!/usr/bin/env python3
"""A fresh console's first listing timed at the wire's end, against one curl process.

The scale bench's listing case (20 static pages of 1,000 entries from nginx, each naming the
next in its Link header), timed the plain way: one thread writes the request and then reads
the console's stdout in large reads (4 MiB into a buffer touched before the console starts)
until the answer line's last byte; no reader thread, no condition variable. curl's time is its
whole process, start to exit, fetching the same pages to /dev/null. Builds and curl take turns
round by round; best and median of each, with the load average before and after.

Run: bench/listing_wire.py [BIN_DIR ...]   (default: build/bin). Environment: ROUNDS (default 9).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scale_bench as sb  # noqa: E402

CHUNK = 4 << 20


class Fresh:
    """A console with its own throw-away home, read in large reads by the calling thread."""

    def __init__(self, console, work, endpoint):
        self.home = tempfile.mkdtemp(dir=work, prefix="home-")
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
                    "XDG_DATA_HOME": os.path.join(self.home, "data"),
                    "BRISEL_SECRET_STORE": "file", "HF_ENDPOINT": endpoint,
                    "BRISEL_SERVICE_URL": "http://127.0.0.1:9/api/v1/public"})
        self.buf = bytearray(b"\1" * (16 << 20))
        self.view = memoryview(self.buf)
        self.end = 0
        self.proc = subprocess.Popen([console], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.fd = self.proc.stdout.fileno()
        self.line_with(b'{"ready"')

    def line_with(self, head):
        """Reads until a whole line that starts with `head`; the line's bytes."""
        start = scan = 0  # the first line not yet looked at; where its end is looked for
        while True:
            nl = self.buf.find(b"\n", scan, self.end)
            if nl < 0:
                scan = self.end
                n = os.readv(self.fd, [self.view[self.end:self.end + CHUNK]])
                if n == 0:
                    raise RuntimeError("console ended")
                self.end += n
                continue
            if self.buf.startswith(head, start):
                line = bytes(self.view[start:nl + 1])
                rest = bytes(self.view[nl + 1:self.end])
                self.view[:len(rest)] = rest
                self.end = len(rest)
                return line
            start = scan = nl + 1

    def call(self, cmd, args):
        line = json.dumps({"id": 1, "cmd": cmd, "args": args}).encode() + b"\n"
        t0 = time.perf_counter()
        os.write(self.proc.stdin.fileno(), line)
        raw = self.line_with(b'{"id":1,')
        return time.perf_counter() - t0, raw

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)
        shutil.rmtree(self.home, ignore_errors=True)


def main():
    builds = sys.argv[1:] or [sb.BIN]
    rounds = int(os.environ.get("ROUNDS", "9"))
    work = tempfile.mkdtemp(prefix="brisel-wire-")
    os.chmod(work, 0o755)
    root = os.path.join(work, "root")
    os.makedirs(root)
    nginx = sb.Nginx(root, work)
    try:
        total = sb.write_pages(root, nginx.url)
        first = f"{nginx.url}/api/models/{sb.LISTED}/tree/main?recursive=true"
        curl = ["curl", "-sf"]
        for u in [first] + [f"{first}&cursor={p}" for p in range(1, sb.PAGES)]:
            curl += [u, "-o", "/dev/null"]
        args = {"repoId": sb.LISTED, "mirrorUrl": None, "token": None}
        sb.run_tool(curl)
        load = os.getloadavg()[0]
        times = {b: [] for b in builds}
        peer = []
        for _ in range(rounds):
            for b in builds:
                c = Fresh(os.path.join(b, "brisel-console"), work, nginx.url)
                try:
                    t, raw = c.call("fetch_repo_files", args)
                    assert len(json.loads(raw)["ok"]) == total
                    times[b].append(t)
                finally:
                    c.close()
            peer.append(sb.run_tool(curl))
        pb, pm = min(peer), statistics.median(peer)
        print(f"load average {load:.1f}-{os.getloadavg()[0]:.1f}, {rounds} rounds; "
              f"curl best/median {pb * 1e3:.1f}/{pm * 1e3:.1f} ms")
        for b in builds:
            ts = times[b]
            print(f"{b:40} {min(ts) * 1e3:.1f}/{statistics.median(ts) * 1e3:.1f} ms = "
                  f"{min(ts) / pb:.2f}/{statistics.median(ts) / pm:.2f} x curl")
    finally:
        nginx.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
