"""Start-up recovery: unfinished downloads of the download folder come back as Paused tasks."""
import json
import os
import unittest

from brisel import Console
from download_support import REPO, DownloadCase, sha256_file

SIZE = 3_000_000


def meta_text(downloaded, total, final_path, part_path, sha=None, filename="x.bin",
              schema=1):
    return json.dumps({"schema_version": schema, "downloaded_bytes": downloaded,
                       "total_size": total, "final_path": final_path, "part_path": part_path,
                       "sha256_expected": sha, "repo_id": REPO, "filename": filename}, indent=2)


class RecoveryTest(DownloadCase):
    time_scale = "0.2"

    def setUp(self):
        super().setUp()
        # The console's download folder when the settings name none.
        self.save = os.path.join(self.home.config, "com.kelvorn.brisel", "downloads")

    def restart(self):
        self.console.kill()
        return self.start_console()

    def test_kill_mid_transfer_then_recovery_and_resume(self):
        self.start_console()
        sha = self.serve("big.bin", SIZE, rate=1_500_000)
        [task_id] = self.batch([("big.bin", SIZE, sha)], token="tok")
        self.wait_progress(task_id, 300_000)
        self.console.kill()
        # What the side file claims: 0 until the first checkpoint, 2 s into the transfer (a
        # loaded machine can take that long to bring the first 300,000 bytes); never more than
        # the partial file holds.
        with open(os.path.join(self.save, f"{task_id}.part.meta"), encoding="utf-8") as f:
            claimed = json.load(f)["downloaded_bytes"]
        self.assertLessEqual(claimed,
                             os.path.getsize(os.path.join(self.save, f"{task_id}.part")))
        self.start_console()  # a new start on the same folders
        task = self.task(task_id)
        self.assertEqual(task["status"], "Paused")
        self.assertEqual((task["total_size"], task["downloaded_size"]), (SIZE, claimed))
        self.assertEqual(task["filename"], "big.bin")
        self.assertEqual(task["save_path"], os.path.join(self.save, "big.bin"))
        # No event is pushed by recovery.
        self.assertEqual(self.console.events, [])

        self.serve("big.bin", SIZE)
        self.console.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(self.save, "big.bin")), sha)
        # A recovered task carries no token, and asks for what the side file did not claim.
        last = self.requests()[-1]
        self.assertNotIn("Authorization", last["headers"])
        self.assertEqual(last["headers"].get("Range"), f"bytes={claimed}-" if claimed else None)

    def test_paused_download_comes_back_and_continues_from_its_bytes(self):
        self.start_console()
        sha = self.serve("p.bin", SIZE, rate=1_500_000)
        [task_id] = self.batch([("p.bin", SIZE, sha)])
        self.wait_progress(task_id, 300_000)
        self.console.ok("pause_download", {"taskId": task_id})
        c = self.console
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(task_id)) >= 2)
        held = [e for e in c.events_for(task_id) if e["type"] == "paused"][-1]["downloaded"]
        self.restart()
        self.assertEqual(self.task(task_id)["downloaded_size"], held)
        self.serve("p.bin", SIZE)
        self.console.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(self.requests()[-1]["headers"].get("Range"), f"bytes={held}-")
        self.assertEqual(sha256_file(os.path.join(self.save, "p.bin")), sha)

    def test_which_side_files_come_back(self):
        d = self.save
        os.makedirs(os.path.join(d, "sub"))
        os.makedirs(os.path.join(d, "dir.part.meta"))

        def put(name, text, part=None):
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write(text)
            if part is not None:
                with open(os.path.join(d, part), "wb") as f:
                    f.write(b"x" * 500)

        final = os.path.join(d, "x.bin")
        put("half.part.meta", meta_text(500, 1000, final, "/elsewhere/other.part"), "half.part")
        # Another task's record under this name (a rewrite lost, its rename kept).
        put("swapped.part.meta", meta_text(500, 1000, final, os.path.join(d, "other.part")),
            "swapped.part")
        put("double.part.part.meta", meta_text(500, 1000, final, ""), "double.part")
        put("empty.part.meta", meta_text(0, 0, final, ""), "empty.part")
        put("v2.part.meta", meta_text(500, 1000, final, "", schema=2), "v2.part")
        put("orphan.part.meta", meta_text(500, 1000, final, ""))
        put("done.part.meta", meta_text(500, 500, final, ""), "done.part")
        put("broken.part.meta", "{not json", "broken.part")
        put("relative.part.meta", meta_text(500, 1000, "x.bin", ""), "relative.part")
        put("dotdot.part.meta", meta_text(500, 1000, os.path.join(d, "..", "x.bin"), ""),
            "dotdot.part")
        put("UPPER.PART.META", meta_text(500, 1000, final, ""), "UPPER.part")
        put(os.path.join("sub", "deep.part.meta"), meta_text(500, 1000, final, ""), "sub/deep.part")

        self.start_console()
        tasks = self.tasks()
        self.assertEqual(sorted(tasks), ["double", "empty", "half", "v2"])
        half = tasks["half"]
        self.assertEqual(half["status"], "Paused")
        self.assertEqual((half["downloaded_size"], half["total_size"]), (500, 1000))
        self.assertEqual(half["max_retries"], 3)
        self.assertEqual(half["save_path"], final)
        names = set(os.listdir(d))
        self.assertNotIn("orphan.part.meta", names)  # its partial file is missing
        for kept in ("done.part.meta", "done.part", "broken.part.meta", "UPPER.PART.META",
                     "relative.part.meta", "dotdot.part.meta"):
            self.assertIn(kept, names)  # a complete download is never destroyed
        [summary] = self.log_lines("Recovery complete")
        self.assertIn("total=10 recovered=4 skipped=6", summary)
        self.assertEqual(len(self.log_lines("names another task's partial file")), 1)
        self.assertEqual(len(self.log_lines("Unsafe final path in .part.meta, skipping")), 2)

    def test_the_stored_download_folder_is_searched(self):
        stored = os.path.join(self.home.root, "my models")
        os.makedirs(stored)
        with open(os.path.join(stored, "s.part.meta"), "w", encoding="utf-8") as f:
            f.write(meta_text(5, 10, os.path.join(stored, "x.bin"), ""))
        open(os.path.join(stored, "s.part"), "wb").write(b"12345")
        os.makedirs(os.path.dirname(self.home.settings_path), exist_ok=True)
        with open(self.home.settings_path, "w", encoding="utf-8") as f:
            json.dump({"download_dir": stored}, f)
        self.start_console()
        self.assertEqual(list(self.tasks()), ["s"])
        # Resumed from the folder it was found in: the five bytes held are asked past.
        self.serve("x.bin", 10)
        self.console.ok("resume_download", {"taskId": "s"})
        self.assertEqual(self.wait_final("s")["type"], "completed")
        self.assertEqual(self.requests()[0]["headers"].get("Range"), "bytes=5-")

    def test_missing_folder(self):
        self.start_console()
        self.assertEqual(self.console.ok("get_download_tasks"), [])
        self.assertEqual(len(self.log_lines("Save directory does not exist, skipping recovery")), 1)
        [summary] = self.log_lines("Recovery complete")
        self.assertIn("total=0 recovered=0 skipped=0", summary)

    def test_ready_comes_after_recovery(self):
        os.makedirs(self.save)
        for i in range(200):
            with open(os.path.join(self.save, f"t{i}.part.meta"), "w") as f:
                f.write(meta_text(1, 10, os.path.join(self.save, f"t{i}.bin"), ""))
            open(os.path.join(self.save, f"t{i}.part"), "wb").write(b"x")
        self.start_console()  # waits for {"ready":true}
        self.assertEqual(len(self.console.ok("get_download_tasks")), 200)

    def test_large_batch_side_files_come_before_every_transfer_and_at_quit(self):
        # The batch answers before its side files are written; a transfer must still never
        # run without one, whenever the process dies, and an orderly end writes the rest.
        # Each file is larger than the write buffer, so that its partial file takes its name
        # while it arrives (a smaller one is named only at its final path once whole).
        n, size = 400, 100_000
        for i in range(n):
            self.files[f"{REPO}/s/{i}.bin"] = {"size": size, "rate": 500_000, "chunk": 5000}
        self.hub.set(files=self.files)
        self.start_console()
        ids = self.batch([(f"s/{i}.bin", size) for i in range(n)])
        self.assertEqual(len(ids), n)
        c = self.console
        c.wait_for(lambda: sum(e["type"] == "completed" for e in c.events) >= 9
                   and any(x.endswith(".part") for x in os.listdir(self.save)), 60, "nine done")
        self.console.kill()
        names = set(os.listdir(self.save))
        parts = {x[:-len(".part")] for x in names if x.endswith(".part")}
        self.assertTrue(parts)
        for task_id in parts:
            self.assertIn(f"{task_id}.part.meta", names)
            with open(os.path.join(self.save, f"{task_id}.part.meta"), encoding="utf-8") as f:
                meta = json.load(f)
            self.assertEqual(meta["part_path"], os.path.join(self.save, f"{task_id}.part"))
        # Each download that had begun comes back; the side files of the others are dropped.
        self.start_console()
        self.assertEqual(set(self.tasks()), parts)

        ids = self.batch([(f"s/{i}.bin", size) for i in range(n // 2, n)])
        self.assertEqual(self.console.close(), 0)  # end of input: an orderly end
        names = set(os.listdir(self.save))
        done = {e["task_id"] for e in self.console.events if e["type"] == "completed"}
        for task_id in set(ids) - done:
            self.assertIn(f"{task_id}.part.meta", names)

    def test_side_files_are_written_a_few_ahead_and_handed_on(self):
        # A long batch writes its side files some way ahead of its transfers, not all at once;
        # the side file of a completed task becomes the next one written (same file, renamed).
        n, lead = 60, 32
        for i in range(n):
            self.serve(f"h/{i:02}.bin", 1000 + i)
        self.faults(*[{"kind": "stall", "file": f"{REPO}/h/{i:02}.bin", "at": 0,
                       "until": "go" if i < 3 else "go2"} for i in range(6)])
        self.start_console()
        ids = self.batch([(f"h/{i:02}.bin", 1000 + i) for i in range(n)])
        metas = lambda: {x[:-len(".part.meta")] for x in os.listdir(self.save)
                         if x.endswith(".part.meta")}
        self.console.wait_for(lambda: len(metas()) >= 3 + lead and self.stats()["stalled"] == 3,
                              30, "the side files ahead")
        self.assertEqual(metas(), set(ids[:3 + lead]))
        inode = lambda i: os.stat(os.path.join(self.save, f"{ids[i]}.part.meta")).st_ino
        first = {inode(i) for i in range(3)}
        self.hub.set(go=True)
        for task_id in ids[:3]:
            self.assertEqual(self.wait_final(task_id)["type"], "completed")
        # Files 3-5 hold the slots now. The first three side files were not removed: each is
        # now the side file of a file further on.
        self.console.wait_for(lambda: set(ids[3 + lead:6 + lead]) <= metas(), 30, "handed on")
        kept = {inode(ids.index(t)) for t in metas()}
        self.assertLessEqual(first, kept)
        self.assertTrue(metas().isdisjoint(ids[:3]))
        self.hub.set(go2=True)
        for task_id in ids:
            self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(self.side_files(), [])


if __name__ == "__main__":
    unittest.main()
