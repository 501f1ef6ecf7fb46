"""One file is one file however its path is written: a failed run's files, the start-up's
grouping of side files and its look at the targets of this run compare the file a path names
(through a linked folder too), and a new batch of a file that failed goes on from the failed
run's bytes when they are intact and its side file vouches for them."""
import json
import os
import signal
import subprocess
import unittest

from download_support import REPO, DownloadCase, sha256_file
from fuse_mounts import mount_bindfs

SIZE = 3_000_000


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


class FileIdentityTest(DownloadCase):
    time_scale = "0.2"
    backoff_scale = "0.01"

    def setUp(self):
        super().setUp()
        # The console's download folder when the settings name none: searched at every start.
        self.save = os.path.join(self.home.config, "com.kelvorn.brisel", "downloads")

    def fail_a_run(self, name, sha, folder):
        """A run of `name` into `folder` that fails with its partial file and side file kept."""
        self.faults({"kind": "drop", "file": f"{REPO}/{name}", "at": 300_000, "times": 1},
                    {"kind": "status", "file": f"{REPO}/{name}", "code": 500})
        [failed] = self.batch([(name, SIZE, sha)], save=folder)
        self.assertEqual(self.wait_final(failed)["type"], "failed")
        self.faults()
        self.assertEqual(self.side_files(folder), [f"{failed}.part", f"{failed}.part.meta"])
        return failed

    def test_the_link_road_after_a_failed_run(self):
        # A run fails in dl/; the same file is started again through dlsym/, a link to dl/; the
        # process ends (SIGTERM). The next start brings back the new task alone: the failed
        # run's files were the new task's to take over (or to remove), by the file they name.
        cases = [
            # label, a new version on the hub (the failed run's bytes are of the old one)
            ("the failed run's bytes are taken over", None),
            ("another version on the hub: the failed run's files go", "2"),
        ]
        self.start_console()
        started = []
        for k, (label, version) in enumerate(cases):
            name = f"f{k}.bin"
            real = os.path.join(self.save, f"dl{k}")
            link = os.path.join(self.save, f"dlsym{k}")
            os.makedirs(real)
            os.symlink(real, link)
            failed = self.fail_a_run(name, self.serve(name, SIZE, rate=1_500_000), real)
            with open(os.path.join(real, f"{failed}.part.meta"), encoding="utf-8") as f:
                held = json.load(f)["downloaded_bytes"]
            self.assertGreater(held, 0)
            sha = self.serve(name, SIZE, **({"version": version} if version else {}))
            # Running until the process ends: held past its first MiB from either start, where
            # a progress event is due.
            self.hold(name, 2_000_000)
            before = len(self.requests())
            [again] = self.batch([(name, SIZE, sha)], save=link)
            self.assertEqual([n for n in os.listdir(real) if n.startswith(failed)], [], label)
            started.append((name, real, again, held if version is None else 0, sha, before))
        for _, _, again, _, _, _ in started:
            self.wait_progress(again, 1)
        self.console.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.console.proc.wait(20), 0)

        self.start_console()
        tasks = self.tasks()
        self.assertEqual(set(tasks), {s[2] for s in started})
        self.assertEqual(self.log_lines("Removing a second unfinished download"), [])
        old_requests = self.requests()
        for (label, version), (name, real, again, first, sha, before) in zip(cases, started):
            with self.subTest(label):
                # The new task's first request began where the failed run's bytes ended, or at
                # the file's first byte.
                [new_first] = [r for r in old_requests[before:]
                               if r["path"].endswith("/" + name)][:1]
                self.assertEqual(new_first["headers"].get("Range"),
                                 f"bytes={first}-" if first else None)
                self.assertEqual(tasks[again]["status"], "Paused")
                self.assertEqual(self.side_files(real), [f"{again}.part", f"{again}.part.meta"])
                self.release(name)
                self.console.ok("resume_download", {"taskId": again})
                self.assertEqual(self.wait_final(again)["type"], "completed")
                self.assertEqual(sha256_file(os.path.join(real, name)), sha)
                self.assertEqual(self.side_files(real), [])

    def test_a_failed_run_in_a_folder_without_journals_is_taken_over(self):
        # bindfs (FUSE) makes no unnamed files: a batch there has no journal, and each file gets
        # its side file as the batch starts. The failed run's side file records the bytes its
        # partial file holds, and a new batch of the file goes on from them.
        real, fuse = os.path.join(self.save, "real"), os.path.join(self.save, "fuse")
        mount_bindfs(self, real, fuse, refused="cannot mount through bindfs")
        self.start_console()
        name = "fuse.bin"
        failed = self.fail_a_run(name, self.serve(name, SIZE, rate=1_500_000), fuse)
        with open(os.path.join(fuse, f"{failed}.part.meta"), encoding="utf-8") as f:
            held = json.load(f)["downloaded_bytes"]
        self.assertGreater(held, 0)
        self.assertEqual(held, os.path.getsize(os.path.join(fuse, f"{failed}.part")))
        sha = self.serve(name, SIZE)
        before = len(self.requests())
        [again] = self.batch([(name, SIZE, sha)], save=fuse)
        self.assertEqual(self.wait_final(again)["type"], "completed")
        self.assertEqual(self.requests()[before]["headers"].get("Range"), f"bytes={held}-")
        self.assertEqual(sha256_file(os.path.join(fuse, name)), sha)
        self.assertEqual(self.side_files(fuse), [])


class FailedTaskTakeoverTest(DownloadCase):
    time_scale = "0.2"

    def paused_at(self, name, sha):
        self.hold(name, 1_500_000)  # until the pause is done (a progress event is due at 1 MiB)
        [task_id] = self.batch([(name, SIZE, sha)])
        self.wait_progress(task_id, 300_000)
        self.console.ok("pause_download", {"taskId": task_id})
        c = self.console
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(task_id)) >= 2, 30,
                   "paused")
        self.release(name)
        return task_id, [e for e in c.events_for(task_id) if e["type"] == "paused"][-1][
            "downloaded"]

    def test_a_new_batch_goes_on_from_a_failed_tasks_intact_bytes(self):
        # A partial file made immutable between pause and resume fails the task; once it can
        # be written again, a new batch of the file takes over its bytes and side file (checked
        # as an import checks them) and asks only for the rest. Bytes that no valid side file
        # vouches for go, and the new task starts from the first byte.
        cases = [
            # label, what is done to the failed task's side file, the new task's bytes
            ("an intact partial file with its side file", None, "held"),
            ("a side file that cannot be read", "damage", 0),
            ("a side file of another repository's file", "other repo", 0),
        ]
        self.start_console()
        for k, (label, change, expect) in enumerate(cases):
            with self.subTest(label):
                name = f"t{k}.bin"
                sha = self.serve(name, SIZE)
                task_id, held = self.paused_at(name, sha)
                part, meta = self.task_files(task_id)
                r = run("chattr", "+i", part)
                if r.returncode:
                    self.skipTest(f"chattr +i refused: {r.stderr.strip()}")
                self.addCleanup(run, "chattr", "-i", part)
                self.console.ok("resume_download", {"taskId": task_id})
                end = self.wait_final(task_id)
                self.assertEqual(end["error"],
                                 "IO 错误: Failed to open part file: Operation not permitted "
                                 "(os error 1)")
                run("chattr", "-i", part)
                self.assertEqual(os.path.getsize(part), held)
                err = self.console.err("resume_download", {"taskId": task_id})
                self.assertIn("in state Failed", err)
                if change == "damage":
                    with open(meta, "w", encoding="utf-8") as f:
                        f.write("{not json")
                elif change == "other repo":
                    with open(meta, encoding="utf-8") as f:
                        text = f.read()
                    with open(meta, "w", encoding="utf-8") as f:
                        f.write(text.replace(REPO, "someone/else"))

                before = len(self.requests())
                [again] = self.batch([(name, SIZE, sha)])
                self.assertFalse(os.path.exists(part) or os.path.exists(meta))
                self.assertEqual(self.task(again)["downloaded_size"],
                                 held if expect == "held" else 0)
                self.assertEqual(self.wait_final(again)["type"], "completed")
                self.assertEqual(sha256_file(os.path.join(self.save, name)), sha)
                self.assertEqual(self.requests()[before]["headers"].get("Range"),
                                 f"bytes={held}-" if expect == "held" else None)
                self.assertEqual(self.side_files(), [])
        self.assertEqual(len(self.log_lines("Taking over a failed task's bytes")), 1)


if __name__ == "__main__":
    unittest.main()
