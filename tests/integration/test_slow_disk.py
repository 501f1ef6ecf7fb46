"""On a disk whose writes wait (a NAS, a USB stick), one download's side-file write holds up
no other command: the folders are on a FUSE passthrough that holds the writes of one file until
the test lets them go, so each answer is shown to come while that write still waits."""
import json
import os
import unittest

from download_support import REPO, DownloadCase
from slow_disk import SlowDisk

SIZE = 1_000_000
HELD = 400_000


class SlowDiskTest(DownloadCase):
    def setUp(self):
        super().setUp()
        why = SlowDisk.why_not()
        if why:
            self.skipTest(why)
        self.disk = SlowDisk()
        self.addCleanup(self.disk.close)
        if not self.disk.mounted:
            self.skipTest(f"the FUSE mount is refused here: {self.disk.error()}")

    def start(self):
        c = self.start_console()
        # Before the console's own clean-up: a held write must not keep it from ending.
        self.addCleanup(self.disk.release)
        return c

    def running_pair(self, save):
        """Two downloads without a digest, both stalled with HELD bytes."""
        for name in ("a.bin", "b.bin"):
            self.serve(name, SIZE)
        self.faults({"kind": "stall", "at": HELD, "until": "go"})
        ids = self.batch([("a.bin", SIZE), ("b.bin", SIZE)], save=save)
        self.console.wait_for(
            lambda: self.stats()["stalled"] >= 2 and all(q == (0, 0) for q in self.hub_queues()),
            30, "both downloads to stall")
        return ids

    def test_commands_answer_while_another_download_writes_its_side_file(self):
        c = self.start()
        save = os.path.join(self.disk.path, "downloads")
        a, b = self.running_pair(save)
        self.disk.hold(f"{a}.part.meta")
        c.ok("pause_download", {"taskId": a})
        # a's transfer writes its side file, and that write waits.
        self.disk.wait_line("held", f"{a}.part.meta")

        # b is paused, its transfer records it and lets its side file go, and b runs again.
        c.ok("pause_download", {"taskId": b})
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(b)) >= 2, 30,
                   "b's transfer to pause")
        self.hub.set(go=True)
        c.ok("resume_download", {"taskId": b})
        self.assertEqual(self.wait_final(b)["type"], "completed")
        self.assertEqual(self.disk.seen("wrote", f"{a}.part.meta"), [], "a's write was let go")

        self.disk.release()
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(a)) >= 2, 30,
                   "a's transfer to pause")
        with open(os.path.join(save, f"{a}.part.meta"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["downloaded_bytes"], HELD)

    def test_an_import_answers_while_another_import_writes_its_side_file(self):
        c = self.start()
        paths = {}
        for folder, old_id in (("x", "0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3"),
                               ("y", "1b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3")):
            d = os.path.join(self.disk.path, folder)
            os.makedirs(d)
            with open(os.path.join(d, f"{old_id}.part"), "wb") as f:
                f.write(b"x" * 100)
            meta = {"schema_version": 1, "downloaded_bytes": 100, "total_size": SIZE,
                    "final_path": os.path.join(d, "m.bin"),
                    "part_path": os.path.join(d, f"{old_id}.part"), "sha256_expected": None,
                    "repo_id": REPO, "filename": "m.bin"}
            paths[folder] = os.path.join(d, f"{old_id}.part.meta")
            with open(paths[folder], "w", encoding="utf-8") as f:
                json.dump(meta, f)

        self.disk.hold("/x/")
        first = c.request("import_unfinished_download", {"metaPath": paths["x"]})
        self.disk.wait_line("held", "/x/")
        second = c.ok("import_unfinished_download", {"metaPath": paths["y"]}, timeout=20)
        self.assertIn(second, self.tasks())
        self.assertEqual(self.disk.seen("wrote", "/x/"), [], "x's write was let go")
        self.disk.release()
        self.assertIn("ok", c.answer(first))
        self.assertEqual(len(self.tasks()), 2)


if __name__ == "__main__":
    unittest.main()
