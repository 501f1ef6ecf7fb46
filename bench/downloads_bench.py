#!/usr/bin/env python3
"""Download benchmarks: brisel-console against curl, openssl and aria2c, side by side in one run.

Files are served by a real nginx on 127.0.0.1 (its own configuration, a free port). Every
figure is the median of 3 runs unless said otherwise. Prints one table and exits 0; a ratio
outside its target is marked "MISS" in the table (the run still exits 0).

Environment: BENCH_SIZE_MIB (default 1024), BENCH_SMALL_FILES (default 10000),
BRISEL_BIN_DIR (default build/bin).
"""
import hashlib
import json
import os
import queue
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("BRISEL_BIN_DIR", os.path.join(ROOT, "build", "bin"))
CONSOLE = os.path.join(BIN, "brisel-console")
FAKEHUB = os.path.join(ROOT, "tests", "fakehub", "fakehub.py")
MIB = 1 << 20
SIZE = int(os.environ.get("BENCH_SIZE_MIB", "1024")) * MIB
SMALL_FILES = int(os.environ.get("BENCH_SMALL_FILES", "10000"))
RUNS = 3
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def median(xs):
    return statistics.median(xs)


# ---------------------------------------------------------------- servers

class Nginx:
    def __init__(self, root, work):
        self.port = free_port()
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""
worker_processes 2;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path {work}/body; proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fcgi; uwsgi_temp_path {work}/uwsgi; scgi_temp_path {work}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
    location ~ ^/slow/ {{ rewrite ^/slow/(.*)$ /$1 break; limit_rate 20m; }}
  }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", work],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise RuntimeError("nginx did not start")
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.proc.send_signal(signal.SIGQUIT)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# ---------------------------------------------------------------- console driver

class Console:
    """brisel-console with a time stamp on every line it prints."""

    def __init__(self, home, endpoint):
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                    "XDG_DATA_HOME": os.path.join(home, "data"), "BRISEL_SECRET_STORE": "file",
                    "HF_ENDPOINT": endpoint,
                    "BRISEL_SERVICE_URL": "http://127.0.0.1:9/api/v1/public"})
        self.proc = subprocess.Popen([CONSOLE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, bufsize=0)
        self.lines = queue.Queue()
        self.events = []
        self.end_times = {}  # task id -> time of its "completed", "failed" or "cancelled"
        self.answers = {}
        self.cond = threading.Condition()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda: self.ready, 30)

    ready = False

    def _read(self):
        for raw in self.proc.stdout:
            t = time.perf_counter()
            msg = json.loads(raw)
            with self.cond:
                if msg.get("event") == "download-event":
                    p = msg["payload"]
                    self.events.append((t, p))
                    if p["type"] in ("completed", "failed", "cancelled"):
                        self.end_times[p["task_id"]] = t
                elif "id" in msg:
                    self.answers[msg["id"]] = (t, msg)
                elif msg.get("ready"):
                    self.ready = True
                self.cond.notify_all()

    def wait(self, pred, timeout=600):
        deadline = time.time() + timeout
        with self.cond:
            while not pred():
                if time.time() > deadline:
                    raise RuntimeError("benchmark timed out")
                self.cond.wait(1)

    def send(self, cmd, args=None):
        i = self.next_id
        self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": i, "cmd": cmd, "args": args or {}}) + "\n").encode())
        self.proc.stdin.flush()
        return i

    def answer(self, i, timeout=600):
        self.wait(lambda: i in self.answers, timeout)
        t, msg = self.answers[i]
        if "err" in msg:
            raise RuntimeError(f"command failed: {msg['err']}")
        return t, msg["ok"]

    def ended(self, ids):
        return {i: self.end_times[i] for i in ids if i in self.end_times}

    def wait_done(self, ids, timeout=1800):
        # Checked at every line the console prints: the full test only once enough have ended
        # (walking every event each time made a 10,000-file batch take 40 s of this script).
        self.wait(lambda: len(self.end_times) >= len(ids)
                  and all(i in self.end_times for i in ids), timeout)
        bad = [p for t, p in self.events if p["type"] == "failed" and p["task_id"] in ids]
        if bad:
            raise RuntimeError(f"download failed: {bad[0]['error']}")
        return self.ended(ids)

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def status(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# ---------------------------------------------------------------- helpers

def timed(cmds):
    """Runs the commands in parallel; wall seconds and their summed CPU seconds."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    procs = [subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for c in cmds]
    for p in procs:
        if p.wait() != 0:
            raise RuntimeError(f"{cmds[0][0]} failed")
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def clear(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def make_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 64 * MIB)
            f.write(os.urandom(n))
            left -= n


def sha256(path):
    out = subprocess.run(["openssl", "dgst", "-sha256", "-r", path], capture_output=True,
                         text=True, check=True).stdout
    return out.split()[0]


def console_batch(work, endpoint, files, save, repo="bench/files"):
    """Starts one console, runs one batch; returns (seconds, cpu, peak KiB, console events)."""
    home = tempfile.mkdtemp(dir=work, prefix="home-")
    c = Console(home, endpoint)
    try:
        cpu0 = c.cpu_seconds()
        t0 = time.perf_counter()
        i = c.send("start_download_batch", {"repoId": repo, "files": files, "saveDir": save})
        _, ids = c.answer(i)
        ends = c.wait_done(set(ids))
        seconds = max(ends.values()) - t0
        return seconds, c.cpu_seconds() - cpu0, c.status("VmHWM"), c.events
    finally:
        c.close()
        shutil.rmtree(home, ignore_errors=True)


# ---------------------------------------------------------------- measurements

def main():
    for tool in ("nginx", "curl", "openssl", "aria2c"):
        if not shutil.which(tool):
            print(f"downloads bench: {tool} is missing (scripts/setup-deps installs it)")
            return 0
    if not os.path.exists(CONSOLE):
        print("downloads bench: build/bin/brisel-console is missing (scripts/build)")
        return 0
    work = tempfile.mkdtemp(prefix="brisel-bench-")
    os.chmod(work, 0o755)  # nginx's workers read the files as an unprivileged user
    need = SIZE * 7
    if shutil.disk_usage(work).free < need:
        print(f"downloads bench: needs {need // MIB} MiB free in {work}")
        return 0
    rows = []
    nginx = hub = None
    try:
        root = os.path.join(work, "root")
        repo_dir = os.path.join(root, "bench", "files", "resolve", "main")
        os.makedirs(repo_dir)
        names = [f"big{i}.bin" for i in range(3)]
        for n in names:
            make_file(os.path.join(repo_dir, n), SIZE)
        small = os.path.join(repo_dir, "small")
        os.makedirs(small)
        for i in range(SMALL_FILES):
            with open(os.path.join(small, f"{i}.bin"), "wb") as f:
                f.write(b"s" * 512)
        for n in ("m0.bin", "m1.bin", "m2.bin"):
            make_file(os.path.join(repo_dir, n), 64 * MIB)
        digests = {n: sha256(os.path.join(repo_dir, n)) for n in names}
        nginx = Nginx(root, work)
        base = f"{nginx.url}/bench/files/resolve/main"
        save = os.path.join(work, "save")
        size_text = f"{SIZE // MIB} MiB"

        # 1. One file to disk: throughput and CPU against curl -o.
        ours, ours_cpu, theirs, theirs_cpu = [], [], [], []
        for _ in range(RUNS):
            clear(save)
            w, cpu = timed([["curl", "-sf", "-o", os.path.join(save, "c.bin"), f"{base}/big0.bin"]])
            theirs.append(SIZE / w)
            theirs_cpu.append(cpu)
            clear(save)
            s, cpu, _, _ = console_batch(work, nginx.url, [{"filename": "big0.bin", "size": SIZE}],
                                         save)
            ours.append(SIZE / s)
            ours_cpu.append(cpu)
        r = median(ours) / median(theirs)
        rows.append((f"one {size_text} file: throughput", f"{median(ours) / MIB:.0f} MiB/s",
                     f"curl -o {median(theirs) / MIB:.0f} MiB/s", r, ">= 0.90", r >= 0.9))
        r = median(ours_cpu) / median(theirs_cpu)
        rows.append((f"one {size_text} file: CPU time", f"{median(ours_cpu):.2f} s",
                     f"curl -o {median(theirs_cpu):.2f} s", r, "<= 1.50", r <= 1.5))

        # 2. Three files with digests: start to the last "completed".
        files = [{"filename": n, "size": SIZE, "sha256": digests[n]} for n in names]
        ours, peaks, curl_sha, aria = [], [], [], []
        digest_ours, digest_openssl = [], []
        for _ in range(RUNS):
            clear(save)
            s, _, peak, events = console_batch(work, nginx.url, files, save)
            ours.append(s)
            peaks.append(peak)
            # The digest phase of each file: "verifying" to "completed".
            marks = {}
            for t, p in events:
                if p["type"] in ("verifying", "completed"):
                    marks.setdefault(p["task_id"], {})[p["type"]] = t
            for m in marks.values():
                digest_ours.append(SIZE / (m["completed"] - m["verifying"]))
            w, _ = timed([["openssl", "dgst", "-sha256", os.path.join(save, names[0])]])
            digest_openssl.append(SIZE / w)

            clear(save)
            t0 = time.perf_counter()
            timed([["curl", "-sf", "-o", os.path.join(save, n), f"{base}/{n}"] for n in names])
            timed([["openssl", "dgst", "-sha256", os.path.join(save, n)] for n in names])
            curl_sha.append(time.perf_counter() - t0)

            clear(save)
            listing = os.path.join(work, "aria.txt")
            with open(listing, "w") as f:
                for n in names:
                    f.write(f"{base}/{n}\n  out={n}\n  checksum=sha-256={digests[n]}\n")
            w, _ = timed([["aria2c", "-q", "-j3", "-d", save, "-i", listing,
                           "--file-allocation=none", "--allow-overwrite=true"]])
            aria.append(w)
        r = median(ours) / median(curl_sha)
        rows.append((f"3 x {size_text} with digests", f"{median(ours):.2f} s",
                     f"3 curl + 3 openssl {median(curl_sha):.2f} s", r, "<= 1.10", r <= 1.1))
        r = median(ours) / median(aria)
        rows.append((f"3 x {size_text} with digests", f"{median(ours):.2f} s",
                     f"aria2c -j3 {median(aria):.2f} s", r, "< 1.00", r < 1.0))
        r = median(digest_ours) / median(digest_openssl)
        rows.append(("SHA-256 of a finished file", f"{median(digest_ours) / MIB:.0f} MiB/s",
                     f"openssl dgst {median(digest_openssl) / MIB:.0f} MiB/s", r, ">= 0.90",
                     r >= 0.9))

        # 3. Memory: peak resident size during the batch, and against a batch of small files.
        clear(save)
        small_batch = [{"filename": n, "size": 64 * MIB} for n in ("m0.bin", "m1.bin", "m2.bin")]
        _, _, small_peak, _ = console_batch(work, nginx.url, small_batch, save)
        peak = max(peaks) / 1024
        rows.append((f"peak RSS, 3 x {size_text}", f"{peak:.1f} MiB", "limit 32 MiB",
                     peak / 32, "<= 1.00", peak <= 32))
        r = max(peaks) / small_peak
        rows.append(("peak RSS growth with file size", f"{peak:.1f} MiB",
                     f"3 x 64 MiB {small_peak / 1024:.1f} MiB", r, "<= 1.10", r <= 1.1))
        clear(save)

        # 4. Pause latency: the pause's answer to the transfer's own "paused" event.
        hub = subprocess.Popen([sys.executable, FAKEHUB, "--port", "0"], stdout=subprocess.PIPE)
        hub_url = "http://127.0.0.1:%d" % json.loads(hub.stdout.readline())["port"]
        import urllib.request
        stall_state = json.dumps({"files": {"bench/files/stall.bin": {"size": 8 * MIB}},
                                  "faults": [{"kind": "stall", "at": 2 * MIB, "seconds": 600}]})
        urllib.request.urlopen(urllib.request.Request(
            f"{hub_url}/__control/set", data=stall_state.encode(), method="POST")).read()
        for label, endpoint, path, fsize in (
                ("streaming", nginx.url + "/slow", "big0.bin", SIZE),
                ("stalled", hub_url, "stall.bin", 8 * MIB)):
            lat = []
            home = tempfile.mkdtemp(dir=work, prefix="home-")
            c = Console(home, endpoint)
            try:
                for k in range(5):
                    clear(save)
                    _, [tid] = c.answer(c.send("start_download_batch", {
                        "repoId": "bench/files", "saveDir": save,
                        "files": [{"filename": path, "size": fsize}]}))
                    c.wait(lambda: any(p["type"] == "progress" and p["task_id"] == tid
                                       and p["downloaded"] >= MIB for _, p in c.events))
                    time.sleep(0.3)
                    t_ans, _ = c.answer(c.send("pause_download", {"taskId": tid}))
                    c.wait(lambda: sum(p["type"] == "paused" and p["task_id"] == tid
                                       for _, p in c.events) >= 2)
                    t_ev = [t for t, p in c.events if p["type"] == "paused" and p["task_id"] == tid][-1]
                    lat.append(max(0.0, t_ev - t_ans) * 1000)
                    c.answer(c.send("cancel_download", {"taskId": tid}))
                    c.wait(lambda: any(p["type"] == "cancelled" and p["task_id"] == tid
                                       for _, p in c.events))
            finally:
                c.close()
                shutil.rmtree(home, ignore_errors=True)
            m = median(lat)
            rows.append((f"pause latency, {label}", f"{m:.1f} ms", "limit 50 ms", m / 50,
                         "<= 1.00", m <= 50))

        # 5. Ten thousand small files: the answer, the threads, the end.
        clear(save)
        home = tempfile.mkdtemp(dir=work, prefix="home-")
        c = Console(home, nginx.url)
        try:
            threads = [c.status("Threads")]
            stop = threading.Event()

            def sample():
                while not stop.is_set():
                    threads.append(c.status("Threads"))
                    time.sleep(0.02)
            sampler = threading.Thread(target=sample, daemon=True)
            sampler.start()
            t0 = time.perf_counter()
            i = c.send("start_download_batch", {
                "repoId": "bench/files", "saveDir": save,
                "files": [{"filename": f"small/{k}.bin", "size": 512} for k in range(SMALL_FILES)]})
            t_ans, ids = c.answer(i)
            c.wait_done(set(ids))
            t_end = time.perf_counter()
            stop.set()
            sampler.join()
        finally:
            c.close()
            shutil.rmtree(home, ignore_errors=True)
        rows.append((f"batch of {SMALL_FILES} small files", f"answer {t_ans - t0:.2f} s",
                     f"all done {t_end - t0:.1f} s", None, "answers", True))
        rows.append((f"threads during that batch", f"max {max(threads)}",
                     f"at start {threads[0]}", None, "<= 64", max(threads) <= 64))
    finally:
        if nginx:
            nginx.stop()
        if hub:
            hub.terminate()
            hub.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"{'measure':38} {'brisel':>16} {'peer':>30} {'ratio':>7} {'target':>9}")
    for name, ours_text, peer, ratio, target, ok in rows:
        rt = f"{ratio:.2f}" if ratio is not None else "-"
        print(f"{name:38} {ours_text:>16} {peer:>30} {rt:>7} {target:>9}"
              f"{'' if ok else '  MISS'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
