#!/usr/bin/env python3
"""The first listing of a fresh console, for one or more builds taking turns, against one curl
fetching the same 20 pages (the scale bench's listing case), with the processor time and page
faults of the call itself (the console's threads, from /proc) and optionally its later calls.

Run: bench/listing_first_call.py BIN_DIR[@old] ...   (default: build/bin)
A directory with "@old" is read as the bench's reader read answers before: line by line
through a file object, in 8 KiB pieces. Environment: ROUNDS (default 7), LATER=1 to time a
second call of each console as well.
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scale_bench as sb  # noqa: E402


def old_lines(self):
    for raw in self.proc.stdout:
        yield time.perf_counter(), raw


def snapshot(pid):
    """Processor time (ns) of the live threads, and the process's minor page faults."""
    ns = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns += int(f.read().split()[0])
        except OSError:
            pass
    with open(f"/proc/{pid}/stat") as f:
        return ns, int(f.read().rsplit(")", 1)[1].split()[7])


def main():
    builds = sys.argv[1:] or [sb.BIN]
    rounds = int(os.environ.get("ROUNDS", "7"))
    work = tempfile.mkdtemp(prefix="brisel-listing-")
    os.chmod(work, 0o755)
    root = os.path.join(work, "root")
    os.makedirs(root)
    nginx = sb.Nginx(root, work)
    new_lines = sb.Console._lines
    try:
        total = sb.write_pages(root, nginx.url)
        first = f"{nginx.url}/api/models/{sb.LISTED}/tree/main?recursive=true"
        curl = ["curl", "-sf"]
        for u in [first] + [f"{first}&cursor={p}" for p in range(1, sb.PAGES)]:
            curl += [u, "-o", "/dev/null"]
        args = {"repoId": sb.LISTED, "mirrorUrl": None, "token": None}
        sb.run_tool(curl)
        firsts = {b: [] for b in builds}
        later = {b: [] for b in builds}
        peer = []
        for _ in range(rounds):
            for b in builds:
                sb.Console._lines = old_lines if b.endswith("@old") else new_lines
                # The build's own console: Console's default was bound when the class was made.
                c = sb.Console(work, nginx.url,
                               console=os.path.join(b.split("@")[0], "brisel-console"))
                try:
                    a = snapshot(c.proc.pid)
                    got, t, _ = c.call("fetch_repo_files", args)
                    z = snapshot(c.proc.pid)
                    assert len(got) == total
                    firsts[b].append((t, (z[0] - a[0]) / 1e6, z[1] - a[1]))
                    if os.environ.get("LATER"):
                        later[b].append(c.call("fetch_repo_files", args)[1])
                finally:
                    c.close()
            peer.append(sb.run_tool(curl))
        pb, pm = min(peer), statistics.median(peer)
        print(f"load average {os.getloadavg()[0]:.1f}; curl best/median {pb:.3f}/{pm:.3f} s")
        for b in builds:
            ts = [x[0] for x in firsts[b]]
            cpu = sorted(round(x[1]) for x in firsts[b])
            faults = sorted(x[2] for x in firsts[b])
            line = (f"{b:32} first {min(ts):.3f}/{statistics.median(ts):.3f} s "
                    f"= {min(ts) / pb:.2f}/{statistics.median(ts) / pm:.2f} x curl; "
                    f"call's processor ms {cpu[0]}-{cpu[-1]}, faults {faults[0]}-{faults[-1]}")
            if later[b]:
                line += f"; later {min(later[b]):.3f}/{statistics.median(later[b]):.3f} s"
            print(line)
    finally:
        sb.Console._lines = new_lines
        nginx.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
