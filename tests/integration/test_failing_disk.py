"""On a disk whose operations fail (tests/tools/slow_fs.c, a FUSE passthrough told to fail or
hold an operation): a flush of the partial file that fails at a checkpoint fails the task
there, whatever the transfer waits for; a folder flush that fails once the file has its name
leaves the download done; a side file is rewritten on a file system that cannot set modes."""
import errno
import json
import os
import unittest

from download_support import REPO, DownloadCase, sha256_file
from slow_disk import SlowDisk

SIZE = 3_000_000
RATE = 300_000
FLUSH_ERROR = "IO 错误: Flush error: Input/output error (os error 5)"


class FailingDiskCase(DownloadCase):
    def setUp(self):
        super().setUp()
        why = SlowDisk.why_not()
        if why:
            self.skipTest(why)
        self.disk = SlowDisk()
        self.addCleanup(self.disk.close)
        if not self.disk.mounted:
            self.skipTest(f"the FUSE mount is refused here: {self.disk.error()}")
        self.save = os.path.join(self.disk.path, "dl")

    def start(self):
        c = self.start_console()
        # Before the console's own clean-up: a held operation must not keep it from ending.
        self.addCleanup(self.disk.release)
        return c

    def claimed(self, task_id):
        """downloaded_bytes of the task's side file; None when it has none."""
        try:
            with open(os.path.join(self.save, f"{task_id}.part.meta"), encoding="utf-8") as f:
                return json.load(f)["downloaded_bytes"]
        except FileNotFoundError:
            return None


class CheckpointFlushTest(FailingDiskCase):
    def test_a_failed_flush_fails_the_task_at_that_checkpoint(self):
        # The partial file's flush fails at a checkpoint while the transfer waits for something
        # else: more of the body, the back-off before a retry, or the next request's answer.
        # The task fails there, with nothing more fetched, and its side file claims none of the
        # bytes the flush did not vouch for. Waits the test does not end are made long: the
        # failure must come from the flush.
        stalled = [{"kind": "stall", "at": 300_000, "until": "go", "times": 1}]
        cases = [
            # label, rate, faults, back-off and idle-timeout scales, requests sent
            # The first checkpoint, two seconds into a slow body that stalls soon after (until
            # the test's end: the failure must not wait for more of it).
            ("more of the body", RATE, [{"kind": "stall", "at": 750_000, "until": "go"}],
             "1", "10", 1),
            # The body stalls at once; the idle timeout's retry writes the rest out, and the
            # checkpoint due by then flushes the file (held until the retry waits).
            ("the back-off", None, stalled, "20", "0.1", 1),
            ("the next answer", None, stalled + [{"kind": "no_head", "when": "range"}],
             "0.01", "0.1", 2),
        ]
        for k, (label, rate, faults, backoff, idle, requests) in enumerate(cases):
            with self.subTest(label):
                self.backoff_scale, self.idle_scale = backoff, idle
                c = self.start()
                name = f"f{k}.bin"
                sha = self.serve(name, SIZE, rate=rate)
                self.faults(*[{**f, "file": f"{REPO}/{name}"} for f in faults])
                self.hub.set(go=False)
                self.disk.fail("fsync", errno.EIO, ".part")
                held = rate is None
                if held:
                    # A held flush holds the file's writes too (the kernel's lock on it).
                    self.disk.hold_op("fsync", ".part")
                before = len(self.requests())
                [task_id] = self.batch([(name, SIZE, sha)])
                if held:
                    self.disk.wait_line("held", f"fsync /dl/{task_id}.part")
                    c.wait_for(lambda: len(self.requests()) - before == requests
                               and self.task(task_id)["retry_count"] == 1, 30, "the retry")
                    self.disk.release()
                end = self.wait_final(task_id, timeout=30)
                self.assertEqual((end["type"], end.get("error")), ("failed", FLUSH_ERROR))
                self.assertEqual(len(self.requests()) - before, requests)
                self.assertIn(self.claimed(task_id), (None, 0))
                self.disk.heal()
                self.hub.set(go=True)
                c.close()


class FolderFlushTest(FailingDiskCase):
    def test_a_failed_folder_flush_after_the_naming_leaves_the_download_done(self):
        name = "done.bin"
        sha = self.serve(name, SIZE)
        self.faults({"kind": "stall", "file": f"{REPO}/{name}", "at": 1_000_000, "until": "go"})
        c = self.start()
        [task_id] = self.batch([(name, SIZE, sha)])
        self.wait_stall_reached()
        self.disk.fail("fsyncdir", errno.EIO, "/dl")
        self.hub.set(go=True)
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        final = os.path.join(self.save, name)
        self.assertEqual(sha256_file(final), sha)
        self.assertEqual(self.side_files(), [])
        [warn] = self.log_lines("The folder of a finished download could not be flushed")
        self.assertIn("WARN", warn)
        self.assertIn("Input/output error", warn)
        # Nothing of the task comes back, nor holds its file: once the user has moved the file
        # away, a new batch of it is taken.
        c.close()
        c = self.start()
        self.assertEqual(self.tasks(), {})
        os.rename(final, final + ".mine")
        self.disk.heal()
        [again] = self.batch([(name, SIZE, sha)])
        self.assertEqual(self.wait_final(again)["type"], "completed")


class NoModesTest(FailingDiskCase):
    def test_a_side_file_is_rewritten_where_modes_cannot_be_set(self):
        # A file system that keeps no modes (FAT) refuses to set them; the side file's old mode
        # differs from a new file's here, so each rewrite asks for it. A real I/O error still
        # fails the write, and says so in the log.
        cases = [("ENOSYS", errno.ENOSYS, True), ("EPERM", errno.EPERM, True),
                 ("EOPNOTSUPP", errno.EOPNOTSUPP, True), ("EIO", errno.EIO, False)]
        for label, err, kept in cases:
            with self.subTest(label):
                name = f"{label}.bin"
                c = self.start()
                sha = self.serve(name, SIZE, rate=1_000_000)
                self.faults({"kind": "stall", "file": f"{REPO}/{name}", "at": 2_500_000,
                             "until": f"go_{label}"})
                [task_id] = self.batch([(name, SIZE, sha)])
                meta = os.path.join(self.save, f"{task_id}.part.meta")
                c.wait_for(lambda: os.path.exists(meta), 30, "the first checkpoint")
                os.chmod(meta, 0o640)
                self.disk.fail("chmod", err, f"{task_id}.part.meta")
                self.wait_stall_reached()
                c.proc.stdin.close()  # a quit
                self.assertEqual(c.proc.wait(20), 0)
                held = os.path.getsize(os.path.join(self.save, f"{task_id}.part"))
                self.assertEqual(self.claimed(task_id) == held, kept)
                warned = self.log_lines("Cannot record a download's progress in its side file")
                self.assertEqual(bool(warned), not kept)
                self.disk.heal()
                self.hub.set(**{f"go_{label}": True})
                self.start()
                self.assertEqual(self.task(task_id)["downloaded_size"], self.claimed(task_id))
                self.console.ok("resume_download", {"taskId": task_id})
                self.assertEqual(self.wait_final(task_id)["type"], "completed")
                self.assertEqual(sha256_file(os.path.join(self.save, name)), sha)
                self.console.close()


if __name__ == "__main__":
    unittest.main()
