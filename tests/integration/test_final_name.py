"""The last step of a download never replaces a file: a file that appears at the target while
the download runs (copied there, or left by another download) is kept, the task fails naming
the path, and the downloaded bytes stay with their side file, so that the download comes back
once the path is free. `move_file` onto a path a download holds is refused. The same holds on
file systems that refuse the no-replace rename (FUSE: bindfs passes links through, exFAT and FAT
take none), and downloads resumed there complete.

The FUSE tests mount real file systems (bindfs, exfat-fuse on a loop device, fusefat) and skip, saying
why, where the machine refuses the mount."""
import os
import unittest

from download_support import REPO, DownloadCase, appeared, sha256_file
from fuse_mounts import mount_bindfs, mount_exfat, mount_fat

OTHER = b"the user's own file, which must survive\n"


class FinalNameCase(DownloadCase):
    def held_until_go(self, name, size, at, key="go", **extra):
        """Served up to `at`, then held until the test sets `key`."""
        sha = self.serve(name, size, **extra)
        self.hub.set(**{key: False})
        self.faults({"kind": "stall", "file": f"{REPO}/{name}", "at": at, "until": key,
                     "times": 1})
        return sha

    def wait_held(self):
        """The transfer has taken in every byte before the hold."""
        self.wait_stall_reached()

    def put_other(self, path, data=OTHER):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def assert_kept(self, task_id, final, end):
        """The task failed naming the path; the other file and the task's bytes are there."""
        self.assertEqual(end["type"], "failed")
        self.assertEqual(end["error"], appeared(final))
        self.assertEqual(self.task(task_id)["status"], {"Failed": appeared(final)})
        with open(final, "rb") as f:
            self.assertEqual(f.read(), OTHER)
        part, meta = self.task_files(task_id)
        self.assertTrue(os.path.exists(meta), "the side file stays")
        self.assertTrue(os.path.exists(part), "the partial file stays")

    def back_after_restart(self, task_id, final, sha, size):
        """The user moves the other file away; the next start brings the download back with
        its bytes, and it completes without fetching them again."""
        os.rename(final, final + ".mine")
        self.console.close()
        before = len(self.requests())
        c = self.start_console()
        self.assertEqual(self.task(task_id)["status"], "Paused")
        c.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(sha256_file(final), sha)
        with open(final + ".mine", "rb") as f:
            self.assertEqual(f.read(), OTHER)
        resumed = self.requests()[before:]
        self.assertTrue(resumed and all(r["headers"].get("Range") for r in resumed),
                        "the held bytes are not fetched again")
        self.assertEqual(self.side_files(), [])


class FileAtTheTargetTest(FinalNameCase):
    def test_a_file_that_appears_at_the_target_is_kept(self):
        # (label, size, hold at, with a digest, paused and resumed before the file appears)
        cases = [
            ("small file received without a name", 40_000, 20_000, False, False),
            ("fresh run with a digest", 600_000, 300_000, True, False),
            ("resumed run", 600_000, 400_000, True, True),
        ]
        for label, size, at, digest, resumed in cases:
            with self.subTest(label):
                name = f"{label.split()[0]}.bin"
                final = os.path.join(self.save, name)
                sha = self.held_until_go(name, size, at // 2 if resumed else at, key="first")
                c = self.start_console()
                [task_id] = self.batch([(name, size, sha) if digest else (name, size)])
                self.wait_held()
                if resumed:
                    c.ok("pause_download", {"taskId": task_id})
                    c.wait_for(lambda: sum(e["type"] == "paused"
                                           for e in c.events_for(task_id)) >= 2, 30, "paused")
                    self.hub.set(first=True)
                    c.wait_for(lambda: self.stats()["stalled"] == 0, 30, "the first hold's end")
                    self.held_until_go(name, size, at)
                    c.ok("resume_download", {"taskId": task_id})
                    self.wait_held()
                self.put_other(final)
                self.hub.set(go=True, first=True)
                self.assert_kept(task_id, final, self.wait_final(task_id))
                self.back_after_restart(task_id, final, self.serve(name, size), size)
                self.console.close()

    def test_move_file_onto_a_held_target_is_refused(self):
        # Running, waiting for a slot and paused: each holds its target; a free path does not.
        size = 300_000
        names = ["run0.bin", "run1.bin", "run2.bin", "queued.bin"]
        for n in names:
            self.serve(n, size)
        self.faults(*[{"kind": "stall", "file": f"{REPO}/{n}", "at": 100_000, "until": "go"}
                      for n in names])
        c = self.start_console()
        ids = dict(zip(names, self.batch([(n, size) for n in names])))
        mine = os.path.join(self.home.root, "mine.bin")
        self.put_other(mine)

        def refused(name):
            target = os.path.join(self.save, name)
            self.assertEqual(c.err("move_file", {"source": mine, "destination": target}),
                             f"IO 错误: Failed to move file: a download is saving to {target}")
            self.assertTrue(os.path.exists(mine))
            self.assertFalse(os.path.exists(target))

        self.wait_stall_reached()
        self.assertEqual(self.task(ids["queued.bin"])["status"], "Pending")
        for label, name in (("running", "run0.bin"), ("waiting for a slot", "queued.bin")):
            with self.subTest(label):
                refused(name)
        with self.subTest("paused"):
            c.ok("pause_download", {"taskId": ids["run2.bin"]})
            c.wait_for(lambda: sum(e["type"] == "paused"
                                   for e in c.events_for(ids["run2.bin"])) >= 2, 30, "paused")
            refused("run2.bin")
        free = os.path.join(self.save, "free.bin")
        self.assertIsNone(c.ok("move_file", {"source": mine, "destination": free}))
        self.hub.set(go=True)
        for n in ("run0.bin", "run1.bin", "queued.bin"):
            self.assertEqual(self.wait_final(ids[n])["type"], "completed", n)
        with open(free, "rb") as f:
            self.assertEqual(f.read(), OTHER)


class FuseTest(FinalNameCase):
    """File systems that refuse the no-replace rename's flag: bindfs (links pass through to
    the folder below) and exFAT through FUSE (no links at all)."""

    def mount_bindfs(self, where):
        mount_bindfs(self, where + "-below", where)

    def mount_exfat(self, where):
        mount_exfat(self, where)

    def resumed_runs_complete(self, mount):
        # Resumed after a pause, and brought back after a kill -9: each completes verified.
        self.save = os.path.join(self.home.root, "fuse")
        mount(self.save)
        size = 1_500_000
        shas = {n: self.serve(n, size) for n in ("paused.bin", "killed.bin")}
        # Each runs until it is paused or killed (a progress event is due at 1 MiB).
        for n in shas:
            self.hold(n, 1_200_000)
        c = self.start_console()
        paused, killed = (self.batch([(n, size, shas[n])])[0] for n in shas)
        self.wait_progress(paused, 300_000)
        c.ok("pause_download", {"taskId": paused})
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(paused)) >= 2, 30,
                   "paused")
        self.release("paused.bin")
        c.ok("resume_download", {"taskId": paused})
        self.assertEqual(self.wait_final(paused)["type"], "completed")
        c.wait_for(lambda: os.path.exists(self.task_files(killed)[1]), 30, "a checkpoint")
        c.kill()
        self.release("killed.bin")
        c = self.start_console()
        c.ok("resume_download", {"taskId": killed})
        self.assertEqual(self.wait_final(killed)["type"], "completed")
        for n, sha in shas.items():
            self.assertEqual(sha256_file(os.path.join(self.save, n)), sha)
        self.assertEqual(self.side_files(), [])
        # Brought back once more, nothing comes back: no task failed at its name.
        c.close()
        self.start_console()
        self.assertEqual(self.tasks(), {})

    def a_file_at_the_target_is_kept(self, mount):
        self.save = os.path.join(self.home.root, "fuse")
        mount(self.save)
        size = 600_000
        final = os.path.join(self.save, "t.bin")
        sha = self.held_until_go("t.bin", size, 300_000)
        self.start_console()
        [task_id] = self.batch([("t.bin", size, sha)])
        self.wait_held()
        self.put_other(final)
        self.hub.set(go=True)
        self.assert_kept(task_id, final, self.wait_final(task_id))
        self.back_after_restart(task_id, final, sha, size)

    def test_fat_a_file_at_the_target_is_kept(self):
        # FAT through FUSE sets no modes either: the side file of every byte is written all
        # the same.
        self.a_file_at_the_target_is_kept(lambda where: mount_fat(self, where))

    def test_bindfs_resumed_runs_complete(self):
        self.resumed_runs_complete(self.mount_bindfs)

    def test_exfat_resumed_runs_complete(self):
        self.resumed_runs_complete(self.mount_exfat)

    def test_bindfs_a_file_at_the_target_is_kept(self):
        self.a_file_at_the_target_is_kept(self.mount_bindfs)

    def test_exfat_a_file_at_the_target_is_kept(self):
        self.a_file_at_the_target_is_kept(self.mount_exfat)


if __name__ == "__main__":
    unittest.main()
