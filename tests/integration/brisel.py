"""Test helpers: the real console over its JSON-lines protocol, and the fake hub."""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BIN_DIR = os.environ.get("BRISEL_BIN_DIR", os.path.join(ROOT, "build", "bin"))
CONSOLE = os.path.join(BIN_DIR, "brisel-console")
FAKEHUB = os.path.join(ROOT, "tests", "fakehub", "fakehub.py")


class Home:
    """A throw-away HOME with its XDG folders; never the user's own."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="brisel-home-")
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.config)
        os.makedirs(self.data)

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if not k.lower().endswith("_proxy")}
        env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "BRISEL_SECRET_STORE": "file",
            "HF_ENDPOINT": env.get("HF_ENDPOINT", "http://127.0.0.1:9"),
            "BRISEL_SERVICE_URL": env.get("BRISEL_SERVICE_URL", "http://127.0.0.1:9/api/v1/public"),
        })
        env.update(extra or {})
        return env

    @property
    def settings_path(self):
        return os.path.join(self.config, "com.kelvorn.brisel", "brisel_config.json")

    @property
    def log_path(self):
        return os.path.join(self.config, "kelvorn-brisel", "logs", "brisel.log")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Console:
    """brisel-console driven line by line. Answers, events and other lines are collected."""

    def __init__(self, home, env=None, wait_ready=True, preexec_fn=None):
        self.home = home
        self.proc = subprocess.Popen(
            [CONSOLE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=home.env(env), bufsize=-1, preexec_fn=preexec_fn)
        self.answers = {}
        self.events = []      # the payloads of "download-event"
        self.app_events = []  # (name, payload) of every other event
        self.other = []
        self.cond = threading.Condition()
        self.next_id = 1
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if wait_ready:
            self.wait_for(lambda: any(o.get("ready") for o in self.other), 30, "ready")

    def _read(self):
        for raw in self.proc.stdout:
            line = json.loads(raw)
            with self.cond:
                if line.get("event") == "download-event":
                    self.events.append(line["payload"])
                elif "event" in line:
                    self.app_events.append((line["event"], line["payload"]))
                elif "id" in line and ("ok" in line or "err" in line):
                    self.answers.setdefault(json.dumps(line["id"]), []).append(line)
                else:
                    self.other.append(line)
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_for(self, pred, timeout=30, what="condition"):
        deadline = time.time() + timeout
        with self.cond:
            while not pred():
                left = deadline - time.time()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}")
                # Woken by every output line, and often enough for predicates that look
                # elsewhere (a server's request log, files on disk).
                self.cond.wait(min(left, 0.05))

    def send_raw(self, text):
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def request(self, cmd, args=None, id=None):
        """Sends a request and returns its id (no wait)."""
        if id is None:
            id = self.next_id
            self.next_id += 1
        msg = {"id": id, "cmd": cmd}
        if args is not None:
            msg["args"] = args
        self.send_raw(json.dumps(msg))
        return id

    def answer(self, id, timeout=60):
        key = json.dumps(id)
        self.wait_for(lambda: key in self.answers, timeout, f"answer {id}")
        with self.cond:
            return self.answers[key].pop(0)

    def call(self, cmd, args=None, timeout=60):
        """Sends a request and waits for its answer line ({"id":..,"ok":..} or {"err":..})."""
        return self.answer(self.request(cmd, args), timeout)

    def ok(self, cmd, args=None, timeout=60):
        line = self.call(cmd, args, timeout)
        if "err" in line:
            raise AssertionError(f"{cmd} failed: {line['err']}")
        return line["ok"]

    def err(self, cmd, args=None, timeout=60):
        line = self.call(cmd, args, timeout)
        if "ok" in line:
            raise AssertionError(f"{cmd} unexpectedly succeeded: {line['ok']!r}")
        return line["err"]

    def events_for(self, task_id):
        with self.cond:
            return [e for e in self.events if e.get("task_id") == task_id]

    def wait_event(self, task_id, type_, timeout=60):
        self.wait_for(lambda: any(e["type"] == type_ for e in self.events_for(task_id)),
                      timeout, f"{type_} event of {task_id}")
        return [e for e in self.events_for(task_id) if e["type"] == type_][-1]

    def close(self, timeout=20):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(5)
        return self.proc.returncode

    def kill(self):
        self.proc.kill()
        self.proc.wait()


class FakeHub:
    """tests/fakehub/fakehub.py on a free loopback port (host 127.0.0.1 unless told)."""

    def __init__(self, host="127.0.0.1", env=None):
        self.proc = subprocess.Popen(
            [sys.executable, FAKEHUB, "--host", host, "--port", "0"],
            stdout=subprocess.PIPE, env={**os.environ, **(env or {})})
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("fake hub did not start")
        info = json.loads(line)
        self.host = host
        self.port = info["port"]
        self.url = f"http://{host}:{self.port}"

    def control(self, name, obj=None):
        data = json.dumps(obj or {}).encode()
        req = urllib.request.Request(f"{self.url}/__control/{name}", data=data, method="POST")
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())

    def set(self, **state):
        return self.control("set", state)

    def reset(self):
        return self.control("reset")

    def log(self):
        with urllib.request.urlopen(f"{self.url}/__control/log", timeout=10) as r:
            return json.loads(r.read())

    def hold(self, file, at=0):
        """The bytes of `file` ("owner/repo/path") from offset `at` on wait until release()."""
        return self.control("hold", {"file": file, "at": at})

    def release(self, file, drop=False):
        """The answers waiting at the hold go on, or with `drop` lose their connection."""
        return self.control("release", {"file": file, "drop": drop})

    def held(self):
        """{file: answers waiting at its hold now, with every byte before it sent}."""
        with urllib.request.urlopen(f"{self.url}/__control/stats", timeout=10) as r:
            return json.loads(r.read())["held"]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
