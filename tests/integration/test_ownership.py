"""Who owns an unfinished download: one process at a time, one task per file after a restart,
and every folder that held a batch searched at the next start."""
import hashlib
import os
import unittest

from brisel import Console
from download_support import REPO, DownloadCase, meta_text, sha256_file

SIZE = 3_000_000
HELD = "下载失败: Another download is saving to "


class OwnershipTest(DownloadCase):
    time_scale = "0.2"

    def setUp(self):
        super().setUp()
        # The console's download folder when the settings name none.
        self.save = os.path.join(self.home.config, "com.kelvorn.brisel", "downloads")

    def second_console(self):
        c = Console(self.home, env={"HF_ENDPOINT": self.hub.url, "BRISEL_LOG": "info",
                                    "BRISEL_TEST_TIME_SCALE": self.time_scale})
        self.addCleanup(c.close)
        return c

    def ids_of(self, console):
        return {t["id"] for t in console.ok("get_download_tasks")}

    def test_a_running_download_stays_with_its_process(self):
        # A console beside a process that runs a download, on the same home: its start leaves
        # the download alone, and its import is refused; once the first has paused it, a third
        # start brings it back and runs it, and the first's resume and cancel are refused while
        # it does.
        final = os.path.join(self.save, "big.bin")
        # Bytes over four seconds (a checkpoint comes at two), the rest held at the hub until
        # the third's transfer has been seen to run.
        sha = self.serve("big.bin", SIZE, rate=600_000)
        self.hold("big.bin", 2_400_000)
        first = self.start_console()
        [task_id] = self.batch([("big.bin", SIZE, sha)])
        meta = os.path.join(self.save, f"{task_id}.part.meta")
        first.wait_for(lambda: os.path.exists(meta), 30, "the first checkpoint")

        second = self.second_console()
        self.assertEqual(self.ids_of(second), set())
        self.assertEqual(len(self.log_lines("Side file in use by another download, skipping")), 1)
        self.assertEqual(second.err("import_unfinished_download", {"metaPath": meta}),
                         HELD + final)
        self.assertTrue(os.path.exists(meta))
        second.close()

        first.ok("pause_download", {"taskId": task_id})
        first.wait_for(lambda: sum(e["type"] == "paused"
                                   for e in first.events_for(task_id)) >= 2, 30, "paused")
        third = self.second_console()
        self.assertEqual(self.ids_of(third), {task_id})
        self.serve("big.bin", SIZE)
        third.ok("resume_download", {"taskId": task_id})
        third.wait_for(lambda: any(e["type"] == "progress" for e in third.events_for(task_id)),
                       30, "the third's transfer")
        self.assertEqual(first.err("resume_download", {"taskId": task_id}), HELD + final)
        self.assertEqual(self.task(task_id)["status"], "Paused")
        # Nor does its cancel remove the files the third's transfer writes.
        self.assertEqual(first.err("cancel_download", {"taskId": task_id}), HELD + final)
        self.assertEqual(self.task(task_id)["status"], "Paused")
        self.assertTrue(os.path.exists(meta))
        self.assertTrue(os.path.exists(os.path.join(self.save, f"{task_id}.part")))
        self.release("big.bin")
        third.wait_for(lambda: any(e["type"] == "completed" for e in third.events_for(task_id)),
                       60, "completed")
        self.assertEqual(sha256_file(final), sha)
        self.assertEqual(self.side_files(), [])

    def put(self, name, text, part_bytes=None, folder=None):
        folder = folder or self.save
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{name}.part.meta"), "w", encoding="utf-8") as f:
            f.write(text)
        if part_bytes is not None:
            with open(os.path.join(folder, f"{name}.part"), "wb") as f:
                f.write(b"x" * part_bytes)

    def test_one_task_per_final_path_after_a_restart(self):
        # Side files left for one file by several runs: the one with the most bytes to continue
        # from comes back; the others go with their partial files.
        cases = [
            # (label, [(name, claimed, part bytes or None)], the one kept)
            ("a failed run's at 0 beside the next run's", [("a0", 0, None), ("a1", 900, 900)],
             "a1"),
            ("a partial file short of its record counts as none",
             [("b0", 800, 10), ("b1", 300, 300)], "b1"),
            ("equal bytes: the first name", [("c1", 0, None), ("c0", 0, 0)], "c0"),
        ]
        for _, side_files, _ in cases:
            for name, claimed, part in side_files:
                self.put(name, meta_text(claimed, 1000, os.path.join(self.save, f"{name[0]}.bin")),
                         part)
        self.start_console()
        tasks = self.tasks()
        for label, side_files, kept in cases:
            with self.subTest(label):
                ours = [t for t in tasks if t[0] == kept[0]]
                self.assertEqual(ours, [kept])
                for name, _, _ in side_files:
                    present = os.path.exists(os.path.join(self.save, f"{name}.part.meta"))
                    self.assertEqual(present, name == kept, name)
                    if name != kept:
                        self.assertFalse(os.path.exists(os.path.join(self.save, f"{name}.part")))
        self.assertEqual(len(self.log_lines("Removing a second unfinished download")), 3)

    def test_a_new_batch_replaces_a_failed_run_of_its_file(self):
        # A file that failed keeps its side file; the same file started again, then a crash:
        # the next start brings back the new task alone.
        self.backoff_scale = "0.01"
        sha = self.serve("f.bin", SIZE)
        self.faults({"kind": "drop", "file": f"{REPO}/f.bin", "at": 300_000, "times": 1},
                    {"kind": "status", "file": f"{REPO}/f.bin", "code": 500})
        c = self.start_console()
        [failed] = self.batch([("f.bin", SIZE, sha)])
        self.assertEqual(self.wait_final(failed)["type"], "failed")
        self.assertIn(f"{failed}.part.meta", self.side_files())
        self.faults()
        self.hold("f.bin", 1_500_000)  # until the crash (a progress event is due at 1 MiB)
        [again] = self.batch([("f.bin", SIZE, sha)])
        self.assertEqual([n for n in self.side_files() if n.startswith(failed)], [])
        self.wait_progress(again, 100_000)
        c.kill()
        self.start_console()
        self.assertEqual(list(self.tasks()), [again])
        self.release("f.bin")
        self.console.ok("resume_download", {"taskId": again})
        self.assertEqual(self.wait_final(again)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(self.save, "f.bin")), sha)

    def index_lines(self):
        with open(os.path.join(self.home.data, "kelvorn-brisel", "queued-folders"),
                  encoding="utf-8") as f:
            return f.read().splitlines()

    def test_downloads_of_other_folders_come_back(self):
        # Batches saved outside the download folder (a folder of the console's choosing): after
        # a crash, and after an orderly end, their unfinished files come back, each from its own
        # folder; the index of such folders names each once, however many batches went there.
        size = 400_000
        for how in ("kill -9", "quit"):
            with self.subTest(how):
                other = os.path.join(self.home.root, f"elsewhere-{how[0]}")
                names = [f"{how[0]}{i}.bin" for i in range(5)]
                # Each is unfinished at the crash or quit: held at the hub after 200,000 bytes,
                # which come slowly enough for progress events.
                for n in names:
                    self.serve(n, size, rate=100_000)
                    self.hold(n, 200_000)
                c = self.start_console()
                ids = [self.batch([(n, size)], save=other)[0] for n in names]
                self.assertEqual(self.index_lines().count(other), 1)
                self.wait_progress(ids[0], 50_000)
                if how == "kill -9":
                    c.kill()
                else:
                    self.assertEqual(c.close(), 0)
                self.start_console()
                tasks = self.tasks()
                self.assertLessEqual(set(ids), set(tasks))
                self.assertEqual({tasks[t]["save_path"] for t in ids},
                                 {os.path.join(other, n) for n in names})
                self.assertEqual(len(self.log_lines(f"Searching a folder of earlier downloads"
                                                    f" dir={other}")), 1)
                for n in names:
                    self.serve(n, size)
                    self.release(n)
                self.console.ok("resume_download", {"taskId": ids[0]})
                self.assertEqual(self.wait_final(ids[0])["type"], "completed")
                self.assertEqual(sha256_file(os.path.join(other, names[0])),
                                 hashlib.sha256(self.content(names[0], size)).hexdigest())
                self.console.close()


if __name__ == "__main__":
    unittest.main()
