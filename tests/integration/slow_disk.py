"""A folder whose writes wait: tests/tools/slow_fs.c (build/bin/brisel-slow-fs), a FUSE
passthrough over another folder. Its writes can be held until released, or slowed, and any of
its operations made to fail."""
import os
import shutil
import subprocess
import tempfile
import threading
import time

from brisel import BIN_DIR

SLOW_FS = os.path.join(BIN_DIR, "brisel-slow-fs")


class SlowDisk:
    """Mounts a fresh folder at `self.path`; `why_not()` says why it cannot be had here."""

    @staticmethod
    def why_not():
        if not os.path.exists(SLOW_FS):
            return f"{SLOW_FS} is not built (libfuse3-dev is missing)"
        if not os.access("/dev/fuse", os.R_OK | os.W_OK):
            return "/dev/fuse cannot be opened here"
        return None

    def __init__(self, delay_ms=0):
        self.root = tempfile.mkdtemp(prefix="brisel-slow-disk-")
        self.source = os.path.join(self.root, "source")
        self.path = os.path.join(self.root, "mount")
        os.makedirs(self.source)
        os.makedirs(self.path)
        self.lines = []
        self.sent = 0
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([SLOW_FS, self.source, self.path, str(delay_ms)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()
        self.mounted = self.wait_line("ready", timeout=10, fail=False) is not None

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def error(self):
        if self.proc.poll() is None:
            return "no answer"
        return self.proc.stderr.read().strip() or f"exit code {self.proc.returncode}"

    def wait_line(self, prefix, needle="", timeout=30, fail=True):
        """The first line of the tool that starts with `prefix` and holds `needle`."""
        deadline = time.time() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    if line.startswith(prefix + " ") and needle in line:
                        return line
                left = deadline - time.time()
                if left <= 0 or self.proc.poll() is not None:
                    if fail:
                        raise AssertionError(f"the slow disk never wrote '{prefix} ...{needle}'")
                    return None
                self.cond.wait(min(left, 0.1))

    def seen(self, prefix, needle=""):
        with self.cond:
            return [line for line in self.lines if line.startswith(prefix + " ") and needle in line]

    def send(self, command):
        """Returns once the tool says the command is in force (it answers "done N" to its Nth)."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(command + "\n")
                self.proc.stdin.flush()
            except BrokenPipeError:
                return
            self.sent += 1
            self.wait_line("done", f"done {self.sent}", fail=False)

    def hold(self, text):
        """Writes to a path holding `text` wait from now on, until release()."""
        self.send(f"hold {text}")

    def release(self):
        """The held writes and operations go on."""
        self.send("release")

    def delay(self, ms):
        self.send(f"delay {ms}")

    def watch(self, text):
        """Writes to a path holding `text` are reported from now on ("writing", "wrote")."""
        self.send(f"watch {text}")

    def hold_op(self, op, text):
        """The operation `op` ("fsync", "rename", ...) on a path holding `text` waits from now
        on, until release(); the tool reports "held OP PATH"."""
        self.send(f"hold-op {op} {text}")

    def fail(self, op, err, text):
        """The operation `op` ("fsync", "fsyncdir", "chmod", ...) on a path holding `text`
        fails with the error number `err` from now on."""
        self.send(f"fail {op} {err} {text}")

    def heal(self):
        """No operation fails from now on."""
        self.send("heal")

    def close(self):
        self.release()
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for pipe in (self.proc.stdout, self.proc.stderr):
            pipe.close()
        subprocess.run(["umount", "-l", self.path], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)
