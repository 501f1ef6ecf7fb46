"""Shared set-up of the download tests: a fake hub, a throw-away home and the console."""
import hashlib
import json
import os
import sys
import time
import unittest
import urllib.request

from brisel import Console, FakeHub, Home, ROOT

sys.path.insert(0, os.path.join(ROOT, "tests", "fakehub"))
import routes_resolve  # noqa: E402  (the content the fake hub serves)

REPO = "org/model"


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def appeared(path):
    """The failure of a download whose target another file took while it ran."""
    return (f"Rename error: a file appeared at {path} during the download; it was kept, "
            "and so were the downloaded bytes")


def meta_text(downloaded, total, final_path, part_path="", sha=None, filename="x.bin", schema=1):
    """A side file's text as the program writes it, for tests that lay one down themselves."""
    return json.dumps({"schema_version": schema, "downloaded_bytes": downloaded,
                       "total_size": total, "final_path": final_path, "part_path": part_path,
                       "sha256_expected": sha, "repo_id": REPO, "filename": filename}, indent=2)


class DownloadCase(unittest.TestCase):
    # The engine's timings as in production (back-off 2/4/8 s, idle timeout 60 s, stall window
    # 30 s) unless a test shortens the one it is about: on a loaded machine the hub's answer can
    # take a second, and a short idle timeout or stall window then fires where none is expected.
    time_scale = "1"
    backoff_scale = None
    idle_scale = None
    stall_scale = None

    def setUp(self):
        self.hub = FakeHub()
        self.addCleanup(self.hub.stop)
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.save = os.path.join(self.home.root, "downloads")
        self.files = {}
        self.console = None

    def start_console(self, preexec_fn=None, **env):
        base = {"HF_ENDPOINT": self.hub.url, "BRISEL_TEST_TIME_SCALE": self.time_scale,
                "BRISEL_LOG": "info"}
        for name, scale in (("BACKOFF", self.backoff_scale), ("IDLE", self.idle_scale),
                            ("STALL", self.stall_scale)):
            if scale is not None:
                base[f"BRISEL_TEST_{name}_SCALE"] = scale
        base.update(env)
        self.console = Console(self.home, env=base, preexec_fn=preexec_fn)
        self.addCleanup(self.console.close)
        return self.console

    # ---- fake hub content

    def serve(self, name, size, hub=None, **extra):
        """Serves a deterministic file; returns its SHA-256."""
        key = f"{REPO}/{name}"
        self.files[key] = {"size": size, **extra}
        for h in [hub] if hub else [self.hub]:
            h.set(files=self.files)
        return routes_resolve.file_sha256(key, size, extra.get("version"))

    def content(self, name, size, version=None):
        return routes_resolve.file_bytes(f"{REPO}/{name}", size, version)

    def faults(self, *rules, hub=None):
        (hub or self.hub).set(faults=list(rules), _fault_hits={})

    def requests(self, hub=None):
        return [r for r in (hub or self.hub).log() if "/resolve/main/" in r["path"]]

    def stats(self):
        with urllib.request.urlopen(f"{self.hub.url}/__control/stats", timeout=10) as r:
            return json.loads(r.read())

    def max_active(self):
        return self.stats()["max_active"].get("resolve", 0)

    def hub_queues(self, hub=None):
        """(bytes queued to send, bytes received but not yet read) of every open connection to
        the hub, at either end, from the kernel's socket table."""
        port = f"{(hub or self.hub).port:04X}"
        queues = []
        with open("/proc/net/tcp", encoding="ascii") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                local, remote, state, tx_rx = fields[1], fields[2], fields[3], fields[4]
                if state == "01" and port in (local.split(":")[1], remote.split(":")[1]):
                    tx, rx = (int(v, 16) for v in tx_rx.split(":"))
                    queues.append((tx, rx))
        return queues

    def hold(self, name, at=0, hub=None):
        """The bytes of the served file `name` from offset `at` on wait until release(): a
        transfer acted on while it runs is held there until the step is done."""
        (hub or self.hub).hold(f"{REPO}/{name}", at)

    def release(self, name, drop=False, hub=None):
        (hub or self.hub).release(f"{REPO}/{name}", drop)

    def wait_held(self, name, count=1, hub=None, timeout=30):
        """Waits until `count` answers of `name` wait at its hold and the console has taken in
        every byte sent before it (nothing in flight to the hub)."""
        hub = hub or self.hub
        self.console.wait_for(
            lambda: hub.held().get(f"{REPO}/{name}", 0) >= count
            and all(q == (0, 0) for q in self.hub_queues(hub)),
            timeout, f"{name} held at the hub")

    def wait_stall_reached(self, timeout=30):
        """Waits until the hub is in a stall fault and the console has taken in every byte sent
        before it: nothing in flight on any connection to the hub."""
        self.console.wait_for(
            lambda: self.stats()["stalled"] > 0 and all(q == (0, 0) for q in self.hub_queues()),
            timeout, "the console to read everything before the stall")

    def wait_part_size(self, task_id, at_least, timeout=30, folder=None):
        """Waits until the task's partial file holds `at_least` bytes on disk. Bytes that came
        with the answer's head wait in libcurl until the transfer has looked at the head, so a
        socket read empty (wait_stall_reached) does not yet mean the transfer holds them: a
        pause sent then finds none."""
        part = os.path.join(folder or self.save, f"{task_id}.part")

        def size():
            try:
                return os.path.getsize(part)
            except FileNotFoundError:
                return 0
        self.console.wait_for(lambda: size() >= at_least, timeout,
                              f"{at_least} bytes in {os.path.basename(part)}")

    # ---- console

    def batch(self, files, save=None, **args):
        """files: list of (name, size[, sha256[, rename_to]]) or dicts."""
        specs = []
        for f in files:
            if isinstance(f, dict):
                specs.append(f)
            else:
                spec = {"filename": f[0], "size": f[1]}
                if len(f) > 2:
                    spec["sha256"] = f[2]
                if len(f) > 3:
                    spec["rename_to"] = f[3]
                specs.append(spec)
        req = {"repoId": REPO, "files": specs, "saveDir": save or self.save}
        req.update(args)
        return self.console.ok("start_download_batch", req)

    def tasks(self):
        return {t["id"]: t for t in self.console.ok("get_download_tasks")}

    def task(self, task_id):
        return self.tasks()[task_id]

    def wait_status(self, task_id, status, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            t = self.task(task_id)
            if t["status"] == status:
                return t
            time.sleep(0.05)
        self.fail(f"task {task_id} is {self.task(task_id)['status']}, not {status}")

    def wait_final(self, task_id, timeout=60):
        """Waits for the run's closing event and returns it."""
        c = self.console
        c.wait_for(lambda: any(e["type"] in ("completed", "failed", "cancelled")
                               for e in c.events_for(task_id)), timeout, f"end of {task_id}")
        return [e for e in c.events_for(task_id)
                if e["type"] in ("completed", "failed", "cancelled")][-1]

    def wait_progress(self, task_id, at_least, timeout=30):
        c = self.console
        c.wait_for(lambda: any(e["type"] == "progress" and e["downloaded"] >= at_least
                               for e in c.events_for(task_id)), timeout, "progress")

    def log_lines(self, needle):
        with open(self.home.log_path, encoding="utf-8", errors="replace") as f:
            return [line for line in f if needle in line]

    def side_files(self, folder=None):
        folder = folder or self.save
        return sorted(n for n in os.listdir(folder) if n.endswith((".part", ".part.meta")))

    def journals(self, folder=None):
        """The queue journals of the folder: the records of its batches' files that have no
        side file yet."""
        folder = folder or self.save
        return sorted(n for n in os.listdir(folder) if n.endswith(".part.queue"))

    def wait_gone(self, *paths, timeout=30):
        """After a failed digest the "failed" event comes first and the files go right after it:
        waits for them to go."""
        deadline = time.time() + timeout
        while any(os.path.exists(p) for p in paths) and time.time() < deadline:
            time.sleep(0.02)
        self.assertEqual([p for p in paths if os.path.exists(p)], [])

    def task_files(self, task_id, folder=None):
        folder = folder or self.save
        return [os.path.join(folder, f"{task_id}{ext}") for ext in (".part", ".part.meta")]
