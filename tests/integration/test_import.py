"""Import of an unfinished download from its side file, and completing it by resume."""
import json
import os
import re
import unittest

from download_support import REPO, DownloadCase, appeared, meta_text, sha256_file

SIZE = 1_000_000
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
OLD_ID = "0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3"


class ImportTest(DownloadCase):
    time_scale = "0.2"

    def unfinished(self, held, name="m.bin", schema=1, sha="auto", part_dir="parts",
                   corrupt=False):
        """A side file in <root>/picked, its partial file in <root>/<part_dir> and its final path
        in <root>/picked/final."""
        sha = self.serve(name, SIZE) if sha == "auto" else sha
        meta_dir = os.path.join(self.home.root, "picked")
        part_dir = os.path.join(self.home.root, part_dir)
        os.makedirs(meta_dir, exist_ok=True)
        os.makedirs(part_dir, exist_ok=True)
        part = os.path.join(part_dir, f"{OLD_ID}.part")
        data = bytearray(self.content(name, SIZE)[:held])
        if corrupt:
            data[10] ^= 0xFF
        with open(part, "wb") as f:
            f.write(data)
        meta = {"schema_version": schema, "downloaded_bytes": held, "total_size": SIZE,
                "final_path": os.path.join(meta_dir, "final", name), "part_path": part,
                "sha256_expected": sha, "repo_id": REPO, "filename": name}
        path = os.path.join(meta_dir, f"{OLD_ID}.part.meta")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(meta, f, indent=2)
        return path, meta, sha

    def test_import_moves_the_partial_file_and_resume_completes_it(self):
        self.start_console()
        path, old, sha = self.unfinished(400_000)
        new_id = self.console.ok("import_unfinished_download", {"metaPath": path})
        self.assertRegex(new_id, UUID)
        folder = os.path.dirname(path)
        self.assertEqual(sorted(os.listdir(folder)), sorted([f"{new_id}.part", f"{new_id}.part.meta"]))
        with open(os.path.join(folder, f"{new_id}.part.meta"), encoding="utf-8") as f:
            new = json.load(f)
        self.assertEqual(new["part_path"], os.path.join(folder, f"{new_id}.part"))
        self.assertEqual({
k: v for k, v in new.items() if k != "part_path"},
                         {
k: v for k, v in old.items() if k != "part_path"})
        self.assertEqual(self.console.events_for(new_id), [
            {"type": "paused", "task_id": new_id, "downloaded": 400_000, "event_seq": 0,
             "session_epoch": 1}])
        task = self.task(new_id)
        self.assertEqual((task["status"], task["downloaded_size"]), ("Paused", 400_000))

        os.makedirs(os.path.dirname(old["final_path"]))
        self.console.ok("resume_download", {"taskId": new_id})
        self.assertEqual(self.wait_final(new_id)["type"], "completed")
        [req] = self.requests()
        self.assertEqual(req["headers"].get("Range"), "bytes=400000-")
        self.assertEqual(sha256_file(old["final_path"]), sha)
        self.assertEqual(os.listdir(folder), ["final"])
#The same side file a second time : it is gone.
        err = self.console.err("import_unfinished_download", {"metaPath": path})
        self.assertTrue(err.startswith("IO 错误: Failed to read .part.meta: No such file"), err)

    def test_a_queued_file_side_file_is_imported_at_nothing(self):
        # A file still waiting for its slot at a quit has a side file and no partial file: it is
        # imported as the start-up would bring it back, at 0 bytes, and completes.
        c = self.start_console()
        path, old, sha = self.unfinished(0)
        os.remove(old["part_path"])
        new_id = c.ok("import_unfinished_download", {"metaPath": path})
        folder = os.path.dirname(path)
        self.assertEqual(os.listdir(folder), [f"{new_id}.part.meta"])
        task = self.task(new_id)
        self.assertEqual((task["status"], task["downloaded_size"]), ("Paused", 0))
        os.makedirs(os.path.dirname(old["final_path"]))
        c.ok("resume_download", {"taskId": new_id})
        self.assertEqual(self.wait_final(new_id)["type"], "completed")
        [req] = self.requests()
        self.assertIsNone(req["headers"].get("Range"))
        self.assertEqual(sha256_file(old["final_path"]), sha)

    def test_queue_journals_that_cannot_be_taken_up_are_refused(self):
        # This process's own live journal names its task; a file of that ending that is no
        # journal, or none at all, is refused; a left journal whose records have all ended goes.
        c = self.start_console()
        self.serve("q.bin", SIZE)
        self.faults({"kind": "stall", "at": 1000, "until": "go"})
        [task_id] = self.batch([("q.bin", SIZE)])
        self.wait_stall_reached()
        [journal] = self.journals()
        live = os.path.join(self.save, journal)
        notes = os.path.join(self.home.root, "notes.part.queue")
        with open(notes, "w") as f:
            f.write("mine")
        ended = os.path.join(self.home.root, f"{OLD_ID}.part.queue")
        record = json.dumps(json.loads(meta_text(0, SIZE, os.path.join(self.home.root, "e.bin"))))
        with open(ended, "w") as f:
            f.write(f"kelvorn-brisel queue 1\n+{OLD_ID} {record}\n-{OLD_ID}\n")
        missing = os.path.join(self.home.root, "gone.part.queue")
        for path, expected in [
                (live, f"下载失败: Task '{task_id}' is already in the download list"),
                (notes, f"下载失败: {notes} is not a download queue journal"),
                (ended, f"下载失败: {ended} records no unfinished download"),
                (missing, "IO 错误: Failed to read .part.queue: No such file or directory "
                          "(os error 2)")]:
            self.assertEqual(c.err("import_unfinished_download", {"metaPath": path}), expected)
        self.assertEqual(list(self.tasks()), [task_id])
        self.assertEqual(self.journals(), [journal])
        self.assertEqual(sorted(os.listdir(self.home.root)),
                         sorted(["config", "data", "downloads", "notes.part.queue"]))

    def test_a_complete_partial_file_is_verified_without_a_request(self):
        self.start_console()
        path, old, sha = self.unfinished(SIZE)
        os.makedirs(os.path.dirname(old["final_path"]))
        new_id = self.console.ok("import_unfinished_download", {"metaPath": path})
        self.console.ok("resume_download", {"taskId": new_id})
        self.assertEqual(self.wait_final(new_id)["type"], "completed")
        self.assertEqual(self.requests(), [])
        self.assertEqual(sha256_file(old["final_path"]), sha)

    def test_a_damaged_complete_partial_file_fails_its_digest(self):
        self.start_console()
        path, old, sha = self.unfinished(SIZE, corrupt=True)
        new_id = self.console.ok("import_unfinished_download", {"metaPath": path})
        self.console.ok("resume_download", {"taskId": new_id})
        end = self.wait_final(new_id)
        self.assertTrue(end["error"].startswith(f"SHA256 mismatch: expected {sha}, got "))
        self.assertEqual(self.requests(), [])
        self.wait_gone(path, *self.task_files(new_id, os.path.dirname(path)))
        self.assertEqual(os.listdir(os.path.dirname(path)), [])

    def test_refusals_change_nothing(self):
        c = self.start_console()
        missing = os.path.join(self.home.root, "nowhere.part.meta")
        err = c.err("import_unfinished_download", {"metaPath": missing})
        self.assertEqual(err, "IO 错误: Failed to read .part.meta: "
                              "No such file or directory (os error 2)")

        path, old, _ = self.unfinished(10, schema=2)
        err = c.err("import_unfinished_download", {"metaPath": path})
        self.assertEqual(err, "下载失败: Unsupported schema version: 2, expected 1")
        self.assertTrue(os.path.exists(path) and os.path.exists(old["part_path"]))

        os.remove(old["part_path"])
        path, old, _ = self.unfinished(10)
        os.remove(old["part_path"])
        # No partial file, and the file in place: the download had finished.
        os.makedirs(os.path.dirname(old["final_path"]))
        with open(old["final_path"], "w") as f:
            f.write("done")
        err = c.err("import_unfinished_download", {"metaPath": path})
        self.assertEqual(err, f"下载失败: Corresponding .part file not found: {old['part_path']}")
        os.remove(old["final_path"])

        with open(path, "w") as f:
            f.write("garbage")
        err = c.err("import_unfinished_download", {"metaPath": path})
        self.assertTrue(err.startswith("下载失败: Failed to parse .part.meta: expected value at "
                                       "line 1 column 1"), err)
        self.assertEqual(c.ok("get_download_tasks"), [])

    def test_unsafe_paths_are_refused_and_nothing_moves(self):
        c = self.start_console()
        path, old, _ = self.unfinished(10)
        for final in ("relative/m.bin", os.path.join(self.home.root, "a", "..", "m.bin")):
            meta = dict(old, final_path=final)
            with open(path, "w", encoding="utf-8") as f:
                json.dump(meta, f)
            err = c.err("import_unfinished_download", {"metaPath": path})
            self.assertEqual(err, "下载失败: The final path must be absolute and without '..': "
                                  f"{final}")
        picked = os.path.dirname(path)
        elsewhere = os.path.join(self.home.root, "elsewhere")
        os.makedirs(elsewhere)
        os.symlink(elsewhere, os.path.join(picked, "out"))
        link = os.path.join(self.home.root, f"{OLD_ID[:-1]}0.part")
        os.symlink(old["part_path"], link)
        notes = os.path.join(self.home.root, "notes.txt")
        with open(notes, "w") as f:
            f.write("mine")
        outside = "下载失败: The final path must lie in the folder of the .part.meta file: "
        cases = [
#A final path anywhere else, also one reached through a link inside the folder.
            ({"final_path": os.path.join(elsewhere, "m.bin")},
             outside + os.path.join(elsewhere, "m.bin")),
            ({"final_path": os.path.join(picked, "out", "m.bin")},
             outside + os.path.join(picked, "out", "m.bin")),
#A partial file that is not one of ours : a link, or another file of the user's.
            ({"part_path": link}, f"下载失败: The .part file is not a regular file: {link}"),
            ({"part_path": notes},
             f"下载失败: The .part file is not named <task id>.part: {notes}"),
        ]
        for change, expected in cases:
            with open(path, "w", encoding="utf-8") as f:
                json.dump(dict(old, **change), f)
            self.assertEqual(c.err("import_unfinished_download", {"metaPath": path}), expected)
        self.assertTrue(os.path.exists(path) and os.path.isfile(old["part_path"]))
        self.assertTrue(os.path.islink(link))
        with open(notes) as f:
            self.assertEqual(f.read(), "mine")
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertEqual(c.ok("get_download_tasks"), [])

    def test_side_files_that_are_no_files_or_too_large_are_refused_at_once(self):
        c = self.start_console()
        fifo = os.path.join(self.home.root, "fifo.part.meta")
        os.mkfifo(fifo)
        big = os.path.join(self.home.root, "big.part.meta")
        with open(big, "w") as f:
            f.write(" " * 300_000 + "{}")
        deep = os.path.join(self.home.root, "deep.part.meta")
        with open(deep, "w") as f:
            f.write('{"x":' + "[" * 50_000)
        read_error = "IO 错误: Failed to read .part.meta: "
        for path, expected in [
                (fifo, read_error + "not a regular file"),
                ("/dev/zero", read_error + "not a regular file"),
                (big, read_error + "larger than 262144 bytes"),
                (deep, "下载失败: Failed to parse .part.meta: recursion limit exceeded at line 1 "
                       "column 133")]:
            self.assertEqual(c.err("import_unfinished_download", {"metaPath": path}), expected)

    def test_a_listed_task_side_file_is_refused(self):
        c = self.start_console()
        path, _, _ = self.unfinished(400_000)
        task_id = c.ok("import_unfinished_download", {"metaPath": path})
        folder = os.path.dirname(path)
        link = os.path.join(self.home.root, "link")
        os.symlink(folder, link)
        name = os.path.basename(path)
        listed = f"下载失败: Task '{task_id}' is already in the download list"
        # Its own side file, and the one it was imported from (gone now), by any path.
        for again in [os.path.join(folder, f"{task_id}.part.meta"), path,
                      os.path.join(folder, ".", name), os.path.join(link, name)]:
            with self.subTest(again):
                self.assertEqual(c.err("import_unfinished_download", {"metaPath": again}), listed)
        self.assertEqual(list(self.tasks()), [task_id])
        self.assertEqual(sorted(os.listdir(folder)), [f"{task_id}.part", f"{task_id}.part.meta"])
        # Once the task is over, the side file it came from is only a missing file.
        c.ok("cancel_download", {"taskId": task_id})
        self.wait_status(task_id, "Cancelled")
        err = c.err("import_unfinished_download", {"metaPath": path})
        self.assertTrue(err.startswith("IO 错误: Failed to read .part.meta: No such file"), err)

    def test_completion_keeps_a_file_already_at_the_final_path(self):
        c = self.start_console()
        path, old, _ = self.unfinished(400_000)
        task_id = c.ok("import_unfinished_download", {"metaPath": path})
        os.makedirs(os.path.dirname(old["final_path"]))
        with open(old["final_path"], "w") as f:
            f.write("mine")
        c.ok("resume_download", {"taskId": task_id})
        end = self.wait_final(task_id)
        self.assertEqual(end, dict(end, type="failed", error=appeared(old["final_path"])))
        with open(old["final_path"]) as f:
            self.assertEqual(f.read(), "mine")
        self.assertIn(f"{task_id}.part", os.listdir(os.path.dirname(path)))

    def test_mirror_and_token_come_from_the_settings(self):
        mirror_path, old, sha = self.unfinished(100_000)
        from brisel import FakeHub
        mirror = FakeHub()
        self.addCleanup(mirror.stop)
        self.serve("m.bin", SIZE, hub=mirror)
        os.makedirs(os.path.dirname(self.home.settings_path), exist_ok=True)
        with open(self.home.settings_path, "w", encoding="utf-8") as f:
            json.dump({"mirror_url": mirror.url, "hf_token": "hf_stored"}, f)
        self.start_console()
        new_id = self.console.ok("import_unfinished_download", {"metaPath": mirror_path})
        os.makedirs(os.path.dirname(old["final_path"]))
        self.console.ok("resume_download", {"taskId": new_id})
        self.assertEqual(self.wait_final(new_id)["type"], "completed")
        [req] = self.requests(mirror)
        self.assertEqual(req["headers"].get("Authorization"), "Bearer hf_stored")
        self.assertEqual(self.requests(), [])


if __name__ == "__main__":
    unittest.main()
