#!/usr/bin/env python3
"""Work at scale, each case against its peer tool, side by side in one run on this machine:

  digest   one large file with its SHA-256           vs curl -o, then openssl dgst -sha256
  small    10,000 files of 4 KiB                      vs curl --parallel --parallel-max 3 -K list
           (saved on disk, then again into a tmpfs folder when /dev/shm is one)
  memory   the console's resident memory after those 10,000 tasks ended (growth over the batch)
  listing  20,000 entries in 20 pages from nginx      vs one curl fetching the same 20 pages
           and the console's peak resident memory for that listing
  scan     100,000 files that are all model files     vs find DIR -type f -printf '%p\\t%s\\t%T@\\n'
           and the console's peak resident memory for that scan
  tasks    40 task lists asked at once with 20,000 tasks: the console's peak resident memory,
           against its peak for one task list

Run: bench/scale_bench.py [digest] [small] [listing] [scan] [tasks]   (all when none is named)
Environment: BENCH_SIZE_MIB (default 1024, the large file), BENCH_SMALL_FILES (default 10000),
BENCH_SCAN_FILES (default 100000), BENCH_TASKS (default 20000), BENCH_ROUNDS (the small-files
rounds, default 5), BENCH_SMALL_PLACES (default "disk,tmpfs": where the small files are saved),
BRISEL_BIN_DIR (default build/bin); BENCH_BEFORE_BIN_DIR names a second build (the one before a
change) that runs the digest and small-files cases too, taking turns with curl and ours round by
round, each with its own rows. Files are served by a real nginx on 127.0.0.1 with its own
configuration. Each time is the best of several rounds (the median is shown beside it): the
machine is shared, and the best round is the one least disturbed by others. Prints one table,
exits 0 whatever the outcome; a row that misses its goal says MISS.
"""
import json
import os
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
BEFORE_BIN = os.environ.get("BENCH_BEFORE_BIN_DIR")
# The builds each round runs, in turn: (the label its rows carry, its console).
BUILDS = [("", CONSOLE)] + (
    [(" [before]", os.path.join(BEFORE_BIN, "brisel-console"))] if BEFORE_BIN else [])
MIB = 1 << 20
SIZE = int(os.environ.get("BENCH_SIZE_MIB", "1024")) * MIB
SMALL_FILES = int(os.environ.get("BENCH_SMALL_FILES", "10000"))
SMALL_SIZE = 4096
PAGES, PAGE_SIZE = 20, 1000
SCAN_FILES = int(os.environ.get("BENCH_SCAN_FILES", "100000"))
TASKS = int(os.environ.get("BENCH_TASKS", "20000"))
REPO = "bench/files"
LISTED = "bench/listed"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx serving `root`: the files under the hub's download path, and the listing pages as
    static files with their Link headers."""

    def __init__(self, root, work):
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        first = f"/api/models/{LISTED}/tree/main"
        links = "\n".join(
            f'    "{p}" "<{self.url}{first}?recursive=true&cursor={p + 1}>; rel=\\"next\\"";'
            for p in range(PAGES - 1))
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
  map $arg_cursor $page {{ default $arg_cursor; "" 0; }}
  map $page $next_page {{
    default "";
{links}
  }}
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
    location = {first} {{
      default_type application/json;
      add_header Link $next_page;
      try_files /pages/page$page.json =404;
    }}
  }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", work],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nginx did not start")

    def stop(self):
        self.proc.send_signal(signal.SIGQUIT)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Console:
    """brisel-console with its own throw-away HOME; lines are read raw and time-stamped."""

    def __init__(self, work, endpoint, before=None, console=CONSOLE):
        self.home = tempfile.mkdtemp(dir=work, prefix="home-")
        if before:
            before(self.home)  # files the start-up finds
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
                    "XDG_DATA_HOME": os.path.join(self.home, "data"),
                    "BRISEL_SECRET_STORE": "file", "HF_ENDPOINT": endpoint,
                    "BRISEL_SERVICE_URL": "http://127.0.0.1:9/api/v1/public"})
        self.buf = bytearray(b"\1" * (8 * MIB))  # written, so its pages are there
        self.proc = subprocess.Popen([console], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.cond = threading.Condition()
        self.answers = {}
        self.ended = {}  # task id -> (time, type) of its last "completed"/"failed"/"cancelled"
        self.failed = []
        self.marks = {}  # task id -> {event type: time}
        self.ready = False
        self.n = 0
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda: self.ready, 30)

    def _lines(self):
        """The console's output lines, each with the time its last byte was read. The lines are
        read into one buffer touched before the console starts: a file object would gather a
        long answer in 8 KiB pieces in memory the reader thread touches for the first time, and
        for a fresh console that is a fresh thread, so its page faults counted as the answer's
        time (tens of milliseconds here for a 3.5 MB answer, several times the console's own
        write of it)."""
        fd = self.proc.stdout.fileno()
        buf = self.buf
        view = memoryview(buf)
        start = end = 0
        while True:
            if end == len(buf):
                if start > 0:  # the line begun so far goes to the front
                    view[:end - start] = bytes(view[start:end])
                    end -= start
                    start = 0
                else:
                    buf.extend(b"\1" * len(buf))
                    view = memoryview(buf)
            n = os.readv(fd, [view[end:]])
            if n == 0:
                return
            scan = end
            end += n
            while True:
                nl = buf.find(b"\n", scan, end)
                if nl < 0:
                    break
                t = time.perf_counter()
                yield t, bytes(view[start:nl + 1])
                start = scan = nl + 1
            if start == end:
                start = end = 0

    def _read(self):
        for t, raw in self._lines():
            with self.cond:
                if raw.startswith(b'{"event"'):
                    p = json.loads(raw)["payload"]
                    kind = p.get("type")  # none in the recovery's end ("tasks-recovered")
                    if kind in ("verifying", "completed"):
                        self.marks.setdefault(p["task_id"], {})[kind] = t
                    if kind in ("completed", "failed", "cancelled"):
                        self.ended[p["task_id"]] = t
                        if kind == "failed":
                            self.failed.append(p.get("error"))
                elif raw.startswith(b'{"id"'):
                    i = int(raw[6:raw.index(b",")])
                    self.answers[i] = (t, raw)
                elif b'"ready"' in raw:
                    self.ready = True
                self.cond.notify_all()

    def wait(self, pred, timeout=900):
        deadline = time.time() + timeout
        with self.cond:
            while not pred():
                if time.time() > deadline:
                    raise RuntimeError("benchmark timed out")
                self.cond.wait(0.5)

    def send(self, cmd, args):
        with self.cond:
            self.n += 1
            i = self.n
        line = json.dumps({"id": i, "cmd": cmd, "args": args}).encode() + b"\n"
        t0 = time.perf_counter()
        self.proc.stdin.write(line)
        self.proc.stdin.flush()
        self.last_sent = t0
        return i, t0

    def call(self, cmd, args, timeout=900):
        """The answer's value, and the seconds from writing the request to reading the answer."""
        i, t0 = self.send(cmd, args)
        self.wait(lambda: i in self.answers, timeout)
        t, raw = self.answers.pop(i)
        msg = json.loads(raw)
        if "err" in msg:
            raise RuntimeError(f"{cmd} failed: {msg['err']}")
        return msg["ok"], t - t0, t

    def status_kib(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def run_tool(argv):
    t0 = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def clear(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def best_med(xs):
    return min(xs), statistics.median(xs)


# ---------------------------------------------------------------- cases

def case_digest(ctx, rows, rounds=3):
    repo_dir, save, url = ctx["repo_dir"], ctx["save"], ctx["nginx"].url
    path = os.path.join(repo_dir, "big.bin")
    with open(path, "wb") as f:
        block = os.urandom(64 * MIB)
        for _ in range(SIZE // (64 * MIB)):
            f.write(block)
        f.write(os.urandom(SIZE % (64 * MIB)))
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-r", path], capture_output=True,
                            text=True, check=True).stdout.split()[0]
    ours, peer = {label: [] for label, _ in BUILDS}, []
    for _ in range(rounds):
        clear(save)
        out = os.path.join(save, "big.bin")
        t0 = time.perf_counter()
        subprocess.run(["curl", "-sf", "-o", out, f"{url}/{REPO}/resolve/main/big.bin"],
                       check=True)
        got = subprocess.run(["openssl", "dgst", "-sha256", "-r", out], capture_output=True,
                             text=True, check=True).stdout.split()[0]
        peer.append(time.perf_counter() - t0)
        assert got == digest
        for label, console in BUILDS:
            clear(save)
            c = Console(ctx["work"], url, console=console)
            try:
                # From the request to the task's "completed": the transfer and its digest.
                ids, _, _ = c.call("start_download_batch", {
                    "repoId": REPO, "saveDir": save,
                    "files": [{"filename": "big.bin", "size": SIZE, "sha256": digest}]})
                t0 = c.last_sent
                c.wait(lambda: ids[0] in c.ended)
                if c.failed:
                    raise RuntimeError(c.failed[0])
                ours[label].append(c.ended[ids[0]] - t0)
            finally:
                c.close()
    os.remove(path)
    clear(save)
    p = best_med(peer)
    for label, _ in BUILDS:
        o = best_med(ours[label])
        ratio = o[0] / p[0]
        rows.append((f"one {SIZE // MIB} MiB file with SHA-256{label}",
                     "curl -o, then openssl dgst", o, p, (ratio, o[1] / p[1]), "<= 0.8 x time",
                     ratio <= 0.8))


def memory_folder():
    """A folder on a tmpfs, when the machine has one, else None."""
    try:
        with open("/proc/mounts") as f:
            if not any(line.split()[1:3] == ["/dev/shm", "tmpfs"] for line in f):
                return None
        return tempfile.mkdtemp(prefix="brisel-scale-save-", dir="/dev/shm")
    except OSError:
        return None


def case_small(ctx, rows, rounds=int(os.environ.get("BENCH_ROUNDS", "5"))):
    # On disk, each tool's time depends on how the file system allocates inodes just then (on
    # an ext4 without a journal, every create steps over the inodes freed in the last minutes):
    # the same build varies by a third from one sitting to the next. The same case with the
    # save folder in memory shows the programs' own work; the goal is the disk's.
    small = os.path.join(ctx["repo_dir"], "small")
    os.makedirs(small, exist_ok=True)
    block = os.urandom(SMALL_SIZE)
    for k in range(SMALL_FILES):
        with open(os.path.join(small, f"{k}.bin"), "wb") as f:
            f.write(block)
    places = os.environ.get("BENCH_SMALL_PLACES", "disk,tmpfs").split(",")
    mem = memory_folder() if "tmpfs" in places else None
    try:
        if "disk" in places:
            small_case(ctx, rows, ctx["save"], "", rounds, goal=True)
        if mem:
            small_case(ctx, rows, os.path.join(mem, "save"), ", save folder on tmpfs", rounds,
                       goal=False)
    finally:
        shutil.rmtree(small, ignore_errors=True)
        if mem:
            shutil.rmtree(mem, ignore_errors=True)


def small_case(ctx, rows, save, where, rounds, goal):
    url, work = ctx["nginx"].url, ctx["work"]
    listing = os.path.join(work, "curl-list.txt")
    with open(listing, "w") as f:
        for k in range(SMALL_FILES):
            f.write(f'url = "{url}/{REPO}/resolve/main/small/{k}.bin"\n'
                    f'output = "{save}/small/{k}.bin"\n')
    files = [{"filename": f"small/{k}.bin", "size": SMALL_SIZE} for k in range(SMALL_FILES)]
    runs = {label: ([], [], []) for label, _ in BUILDS}  # times, answers, memory growth
    peer = []
    for _ in range(rounds):
        clear(save)
        peer.append(run_tool(["curl", "-sf", "--create-dirs", "--parallel", "--parallel-max",
                              "3", "-K", listing]))
        assert len(os.listdir(os.path.join(save, "small"))) == SMALL_FILES
        for label, console in BUILDS:
            ours, answers, growth = runs[label]
            clear(save)
            c = Console(work, url, console=console)
            try:
                time.sleep(0.3)
                before = c.status_kib("VmRSS")
                i, t0 = c.send("start_download_batch", {"repoId": REPO, "saveDir": save,
                                                        "files": files})
                c.wait(lambda: i in c.answers)
                t_ans, raw = c.answers.pop(i)
                ids = json.loads(raw)["ok"]
                c.wait(lambda: len(c.ended) == len(ids))
                if c.failed:
                    raise RuntimeError(c.failed[0])
                ours.append(max(c.ended.values()) - t0)
                answers.append(t_ans - t0)
                time.sleep(1.0)  # what the process keeps, not what is still being let go
                growth.append((c.status_kib("VmRSS") - before) / 1024)
            finally:
                c.close()
    clear(save)
    p = best_med(peer)
    for label, _ in BUILDS:
        ours, answers, growth = runs[label]
        o = best_med(ours)
        ratio = o[0] / p[0]
        rows.append((f"{SMALL_FILES:,} files of 4 KiB{where}{label}", "curl --parallel-max 3 -K",
                     o, p, (ratio, o[1] / p[1]), "<= 1.0 x time" if goal else "",
                     ratio <= 1.0 if goal else None))
        a = best_med(answers)
        rows.append((f"  of which the batch's answer", "", a, None, None, "", None))
        if goal:
            g = min(growth), statistics.median(growth)
            rows.append((f"memory after {SMALL_FILES:,} tasks ended", "RSS growth, MiB", g, None,
                         None, "<= +24 MiB", g[0] <= 24, "MiB"))


def write_pages(root, url):
    pages = os.path.join(root, "pages")
    os.makedirs(pages, exist_ok=True)
    n = 0
    for p in range(PAGES):
        entries = []
        for _ in range(PAGE_SIZE):
            # The hub's own key order (not sorted), a large-file record on every second entry.
            e = {"type": "file", "oid": f"{n:040x}", "size": 1000 + n}
            if n % 2:
                e["lfs"] = {"oid": f"{n:064x}", "size": 10_000_000 + n, "pointerSize": 134}
            e["path"] = f"part{n // 500:03}/model-{n:05}.safetensors"
            entries.append(e)
            n += 1
        if p == 0:
            entries[0:0] = [{"type": "directory", "oid": "0" * 40, "size": 0, "path": "part000"},
                            {"type": "file", "oid": "1" * 40, "size": 10,
                             "path": ".gitattributes"}]
        with open(os.path.join(pages, f"page{p}.json"), "w") as f:
            json.dump(entries, f)
    return n


def case_listing(ctx, rows, rounds=7):
    url, work = ctx["nginx"].url, ctx["work"]
    total = write_pages(ctx["root"], url)
    first = f"{url}/api/models/{LISTED}/tree/main?recursive=true"
    urls = [first] + [f"{first}&cursor={p}" for p in range(1, PAGES)]
    curl = ["curl", "-sf"]
    for u in urls:
        curl += [u, "-o", "/dev/null"]
    args = {"repoId": LISTED, "mirrorUrl": None, "token": None}
    # The first listing of a fresh console (what a user's first listing costs) and one curl,
    # taking turns; then the later listings of one console.
    firsts, peaks, peer = [], [], []
    run_tool(curl)  # nginx's workers and the page files warm for both sides
    for _ in range(rounds):
        c = Console(work, url)
        try:
            got, t, _ = c.call("fetch_repo_files", args)
            assert len(got) == total, len(got)
            firsts.append(t)
            peaks.append(c.status_kib("VmHWM") / 1024)
        finally:
            c.close()
        peer.append(run_tool(curl))
    later = []
    c = Console(work, url)
    try:
        c.call("fetch_repo_files", args)
        for _ in range(rounds):
            later.append(c.call("fetch_repo_files", args)[1])
            peer.append(run_tool(curl))
    finally:
        c.close()
    f, o, p = best_med(firsts), best_med(later), best_med(peer)
    rows.append((f"listing {total:,} entries / {PAGES} pages", "one curl, the same pages", f,
                 p, (f[0] / p[0], f[1] / p[1]), "<= 1.5 x time", f[0] / p[0] <= 1.5))
    rows.append(("  a fresh console's first one above; later", "", o, p,
                 (o[0] / p[0], o[1] / p[1]), "<= 1.5 x time", o[0] / p[0] <= 1.5))
    m = min(peaks), statistics.median(peaks)
    rows.append((f"  peak memory of that listing", "VmHWM, MiB", m, None, None, "<= 48 MiB",
                 m[0] <= 48, "MiB"))


def case_scan(ctx, rows, rounds=5):
    work = ctx["work"]
    root = os.path.join(work, "scan")
    exts = [".gguf", ".safetensors", ".bin", ".onnx", ".pt"]
    n = 0
    for a in range(20):
        for b in range(50):
            d = os.path.join(root, f"org{a:02}", f"repo{b:02}")
            os.makedirs(d)
            for _ in range(SCAN_FILES // 1000):
                with open(os.path.join(d, f"model-{n:06}{exts[n % len(exts)]}"), "wb") as f:
                    f.write(b"x" * (n % 7))
                n += 1
    find = ["find", root, "-type", "f", "-printf", "%p\t%s\t%T@\n"]
    run_tool(find)  # a warm cache for both sides
    ours, peaks = [], []
    c = Console(work, ctx["nginx"].url)
    try:
        got, _, _ = c.call("scan_local_models", {"baseDir": root})
        assert len(got) == n
        peaks.append(c.status_kib("VmHWM") / 1024)
        for _ in range(rounds):
            ours.append(c.call("scan_local_models", {"baseDir": root})[1])
    finally:
        c.close()
    peer = [run_tool(find) for _ in range(rounds)]
    shutil.rmtree(root, ignore_errors=True)
    o, p = best_med(ours), best_med(peer)
    ratio = o[0] / p[0]
    rows.append((f"scan {n:,} model files", "find -type f -printf", o, p,
                 (ratio, o[1] / p[1]), "<= 1.2 x time", ratio <= 1.2))
    rows.append((f"  peak memory of that scan", "VmHWM, MiB", (peaks[0], peaks[0]), None, None,
                 "", None, "MiB"))


def case_tasks(ctx, rows, calls=40):
    def side_files(home):
        # Unfinished downloads in the default download folder: each comes back as a task.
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

    peaks = {}
    for n in (1, calls):  # a fresh process each time
        c = Console(ctx["work"], "http://127.0.0.1:9", before=side_files)
        try:
            # The peak from here on, not the start-up's (which brought the tasks back).
            with open(f"/proc/{c.proc.pid}/clear_refs", "w") as f:
                f.write("5")
            idle = c.status_kib("VmRSS") / 1024
            sent = [c.send("get_download_tasks", {})[0] for _ in range(n)]
            c.wait(lambda: all(i in c.answers for i in sent))
            size = len(c.answers[sent[0]][1]) / MIB
            assert all(json.loads(c.answers.pop(i)[1])["ok"].__len__() == TASKS for i in sent)
            peaks[n] = (c.status_kib("VmHWM") / 1024 - idle, size)
        finally:
            c.close()
    one, size = peaks[1]
    many = peaks[calls][0]
    rows.append((f"one task list of {TASKS:,} tasks", f"VmHWM - VmRSS, MiB ({size:.1f} MiB)",
                 (one, one), None, None, "", None, "MiB"))
    rows.append((f"  {calls} of them at once", "VmHWM - VmRSS, MiB", (many, many), None, None,
                 "<= 4 x answer", many <= 4 * max(one, size), "MiB"))


def main():
    wanted = sys.argv[1:] or ["digest", "small", "listing", "scan", "tasks"]
    for tool in ("nginx", "curl", "openssl", "find"):
        if not shutil.which(tool):
            print(f"scale bench: {tool} is missing (scripts/setup-deps installs it)")
            return 0
    if not os.path.exists(CONSOLE):
        print(f"scale bench: {CONSOLE} is missing (scripts/build)")
        return 0
    work = tempfile.mkdtemp(prefix="brisel-scale-bench-")
    os.chmod(work, 0o755)  # nginx's workers read the files as an unprivileged user
    need = 2 * SIZE + 512 * MIB
    if shutil.disk_usage(work).free < need:
        print(f"scale bench: needs {need // MIB} MiB free in {work}")
        return 0
    rows = []
    nginx = None
    try:
        root = os.path.join(work, "root")
        repo_dir = os.path.join(root, REPO, "resolve", "main")
        os.makedirs(repo_dir)
        nginx = Nginx(root, work)
        ctx = {"work": work, "root": root, "repo_dir": repo_dir, "nginx": nginx,
               "save": os.path.join(work, "save")}
        for name, fn in [("digest", case_digest), ("small", case_small),
                         ("listing", case_listing), ("scan", case_scan),
                         ("tasks", case_tasks)]:
            if name in wanted:
                try:
                    fn(ctx, rows)
                except Exception as e:  # a broken case is reported, the others still run
                    rows.append((f"{name}: failed ({e})", "", None, None, None, "", False))
    finally:
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{'case':38} {'peer':28} {'ours best/med':>15} {'peer best/med':>15} "
          f"{'ratio best/med':>14}  {'goal':14} result")
    for row in rows:
        case, peer_name, ours, peer, ratio, goal, ok = row[:7]
        unit = row[7] if len(row) > 7 else "s"
        result = "" if ok is None else ("ok" if ok else "MISS")
        if ours is None:
            print(f"{case:38} {'':28} {'':>15} {'':>15} {'':>14}  {goal:14} {result}")
            continue
        o = f"{ours[0]:.3f}/{ours[1]:.3f}" if unit == "s" else f"{ours[0]:.1f}/{ours[1]:.1f}"
        p = f"{peer[0]:.3f}/{peer[1]:.3f}" if peer else ""
        r = f"{ratio[0]:.2f}/{ratio[1]:.2f}" if ratio else ""
        print(f"{case:38} {peer_name:28} {o:>15} {p:>15} {r:>14}  {goal:14} {result}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
