"""Batch start, the three slots, events, verification and the request the hub receives."""
import json
import os
import unittest

from brisel import FakeHub
from download_support import REPO, DownloadCase, sha256_file


class BatchTest(DownloadCase):
    def test_five_files_share_three_slots_and_complete_verified(self):
        self.start_console()
        files = []
        for i in range(5):
            sha = self.serve(f"f{i}.bin", 300_000 + i)
            files.append((f"f{i}.bin", 300_000 + i, sha))
        # Every answer waits in the middle until the test lets it go on: three at once, and
        # the other two only once a slot is free.
        self.faults({"kind": "stall", "at": 100_000, "until": "go"})
        ids = self.batch(list(reversed(files)))
        self.assertEqual(len(ids), 5)
        self.console.wait_for(lambda: self.stats()["stalled"] == 3, 30, "three transfers")
        self.assertEqual(len(self.requests()), 3)
        self.hub.set(go=True)
        for task_id in ids:
            self.assertEqual(self.wait_final(task_id)["type"], "completed")
        # The hub counts an answer until its last byte is out: a retry would leave the old one
        # counted for a while.
        tasks = self.tasks()
        self.assertEqual([tasks[i]["retry_count"] for i in ids], [0] * 5)
        self.assertEqual(self.max_active(), 3)
        # Answered in size order: the smallest file first.
        self.assertEqual([tasks[i]["filename"] for i in ids], [f"f{i}.bin" for i in range(5)])
        for i, task_id in enumerate(ids):
            path = os.path.join(self.save, f"f{i}.bin")
            self.assertEqual(sha256_file(path), files[i][2])
            self.assertEqual(tasks[task_id]["status"], "Completed")
        self.assertEqual(self.side_files(), [])

    def test_a_file_completes_while_the_next_one_on_its_slot_is_still_unanswered(self):
        # A slot goes to the next file before the finished one is renamed and completed; that
        # completion must not wait for the next file's answer, nor be lost when the next file
        # sends no request at all.
        self.start_console()
        for name, size in [("a.bin", 1000), ("b.bin", 1000), ("c.bin", 1000), ("d.bin", 2000),
                           ("e.bin", 3000), ("f.bin", 500), ("g.bin", 500)]:
            self.serve(name, size)
        self.faults(*[{"kind": "stall", "file": f"{REPO}/{n}.bin", "at": 0, "until": f"go_{n}"}
                      for n in "def"])
        ids = self.batch([("a.bin", 1000), ("b.bin", 1000), ("c.bin", 1000), ("d.bin", 2000),
                          ("e.bin", 3000)])
        # d and e each take the slot of a file that has ended, and are held unanswered.
        self.console.wait_for(lambda: self.stats()["stalled"] == 2, 30, "d and e held")
        for task_id in ids[:3]:
            self.assertEqual(self.wait_final(task_id, 30)["type"], "completed")
        # f takes the third slot and is held; g waits for it and is cancelled meanwhile. Once
        # f ends, g runs on its slot and sends nothing: f must complete all the same.
        [f] = self.batch([("f.bin", 500)])
        self.console.wait_for(lambda: self.stats()["stalled"] == 3, 30, "f held")
        [g] = self.batch([("g.bin", 500)])
        self.console.ok("cancel_download", {"taskId": g})
        self.hub.set(go_f=True)
        self.assertEqual(self.wait_final(f, 30)["type"], "completed")
        self.assertEqual(self.wait_final(g, 30)["type"], "cancelled")
        self.assertEqual(self.task(ids[3])["status"], "Downloading")
        self.hub.set(go_d=True, go_e=True)
        for task_id in ids[3:]:
            self.assertEqual(self.wait_final(task_id)["type"], "completed")
        tasks = self.tasks()
        self.assertEqual({tasks[i]["status"] for i in ids + [f]}, {"Completed"})
        self.assertEqual(len(self.requests()), 6)  # g asked for nothing
        self.assertEqual(self.side_files(), [])

    def test_events_are_numbered_per_run_with_the_epoch_of_their_transition(self):
        self.start_console()
        sha = self.serve("model.bin", 3_000_000, rate=4_000_000)
        [task_id] = self.batch([("model.bin", 3_000_000, sha)])
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        events = self.console.events_for(task_id)
        self.assertEqual([e["event_seq"] for e in events], list(range(len(events))))
        kinds = [e["type"] for e in events]
        self.assertEqual(kinds[-2:], ["verifying", "completed"])
        self.assertTrue(kinds[:-2] and set(kinds[:-2]) == {"progress"})
        # Downloading makes epoch 1, Verifying 2, Completed 3.
        self.assertEqual({e["session_epoch"] for e in events[:-2]}, {1})
        self.assertEqual([e["session_epoch"] for e in events[-2:]], [2, 3])
        progress = [e for e in events if e["type"] == "progress"]
        self.assertEqual([p["downloaded"] for p in progress],
                         sorted(p["downloaded"] for p in progress))
        self.assertTrue(all(p["total"] == 3_000_000 for p in progress))
        self.assertEqual(list(events[0]), ["type", "task_id", "downloaded", "total", "speed",
                                           "eta_secs", "event_seq", "session_epoch"])

    def test_request_carries_token_range_rules_and_encoded_name(self):
        self.start_console()
        sha = self.serve("dir/a b.bin", 1000)
        [task_id] = self.batch([("dir/a b.bin", 1000, sha)], token="")
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        [req] = self.requests()
        self.assertEqual(req["path"], f"/{REPO}/resolve/main/dir/a%20b.bin")
        self.assertEqual(req["headers"].get("Authorization"), "Bearer ")
        self.assertNotIn("Range", req["headers"])
        # The side files of a batch lie in the save folder, the file in its subfolder.
        self.assertTrue(os.path.isfile(os.path.join(self.save, "dir", "a b.bin")))

    def test_redirect_to_another_host_does_not_carry_the_token(self):
        second = FakeHub(host="127.0.0.2")
        self.addCleanup(second.stop)
        self.start_console()
        sha = self.serve("weights.bin", 50_000)
        second.set(files=self.files)
        self.faults({"kind": "redirect", "to": second.url})
        [task_id] = self.batch([("weights.bin", 50_000, sha)], token="hf_secret")
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        [first] = self.requests()
        [moved] = self.requests(second)
        self.assertEqual(first["headers"].get("Authorization"), "Bearer hf_secret")
        self.assertNotIn("Authorization", moved["headers"])
        self.assertEqual(sha256_file(os.path.join(self.save, "weights.bin")), sha)

    def test_mirror_replaces_the_hub(self):
        mirror = FakeHub()
        self.addCleanup(mirror.stop)
        self.start_console()
        self.serve("m.bin", 2000, hub=mirror)
        [task_id] = self.batch([("m.bin", 2000)], mirrorUrl=mirror.url)
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(len(self.requests(mirror)), 1)
        self.assertEqual(self.requests(), [])

    def test_checksum_mismatch_fails_and_removes_both_files(self):
        self.start_console()
        sha = self.serve("bad.bin", 200_000)
        self.faults({"kind": "wrong", "at": 123_456})
        [task_id] = self.batch([("bad.bin", 200_000, sha)])
        end = self.wait_final(task_id)
        self.assertEqual(end["type"], "failed")
        self.assertTrue(end["error"].startswith(f"SHA256 mismatch: expected {sha}, got "))
        self.assertEqual(self.task(task_id)["status"], {"Failed": "Checksum mismatch"})
        self.wait_gone(*self.task_files(task_id), os.path.join(self.save, "bad.bin"))
        self.assertEqual(self.side_files(), [])

    def test_a_retry_with_the_recorded_digest_fails_again(self):
        self.start_console()
        sha = self.serve("bad.bin", 200_000)
        self.faults({"kind": "wrong", "at": 5})
        [task_id] = self.batch([("bad.bin", 200_000, sha)])
        self.assertEqual(self.wait_final(task_id)["type"], "failed")
        record = self.task(task_id)
        self.assertEqual(record["sha256_expected"], sha)
        # What the page's Retry sends: the record's file and size, and its digest.
        self.console.ok("cancel_download", {"taskId": task_id})
        [again] = self.batch([{"filename": record["filename"], "size": record["total_size"],
                               "sha256": record["sha256_expected"]}])
        self.assertEqual(self.wait_final(again)["type"], "failed")
        self.assertEqual(self.task(again)["status"], {"Failed": "Checksum mismatch"})
        self.wait_gone(os.path.join(self.save, "bad.bin"))
        [plain] = self.batch([("plain.bin", 10)])
        self.assertIsNone(self.task(plain)["sha256_expected"])

    def test_size_correction_from_content_length(self):
        # With a digest, which proves the bytes; without one the listed size binds (see
        # test_download_durability).
        self.start_console()
        sha = self.serve("grown.bin", 5000)
        [task_id] = self.batch([("grown.bin", 4000, sha)])
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(self.task(task_id)["total_size"], 5000)
        progress = [e for e in self.console.events_for(task_id) if e["type"] == "progress"]
        self.assertTrue(all(p["total"] == 4000 for p in progress))
        self.assertEqual(os.path.getsize(os.path.join(self.save, "grown.bin")), 5000)

    def test_refusals(self):
        c = self.start_console()
        os.makedirs(os.path.join(self.save, "sub"))
        with open(os.path.join(self.save, "sub", "taken.bin"), "w") as f:
            f.write("x")
        base = {"repoId": REPO, "saveDir": self.save}
        cases = [
            ({"files": [], "saveDir": ""}, "下载失败: No files selected"),
            ({"files": [{"filename": "a", "size": 1}], "saveDir": " \u3000\t"},
             "下载失败: Download directory not configured"),
            ({"files": [{"filename": "sub/taken.bin", "size": 1}]},
             "文件已存在: File already exists: sub/taken.bin"),
            ({"files": [{"filename": "a", "size": 1, "rename_to": "../escape.bin"}]}, "验证错误: "),
            ({"files": [{"filename": "/etc/passwd", "size": 1}]}, "验证错误: "),
            ({"files": [{"filename": "a", "size": -1}]},
             "invalid args `files` for command `start_download_batch`: "
             "invalid value: integer `-1`, expected u64"),
            ({"files": [["a", 1]]},
             "invalid args `files` for command `start_download_batch`: "
             "invalid length 2, expected struct FileDownloadSpec with 4 elements"),
            ({"files": [{"filename": "a", "size": "1"}]},
             "invalid args `files` for command `start_download_batch`: "
             "invalid type: string \"1\", expected u64"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                err = c.err("start_download_batch", {**base, **args})
                self.assertTrue(err.startswith(text), err)
        self.assertFalse(os.path.exists(os.path.join(self.home.root, "escape.bin")))
        self.assertEqual(c.ok("get_download_tasks"), [])

    def test_the_task_list_answers_only_the_named_tasks_in_its_own_order(self):
        self.start_console()
        for i in range(4):
            self.serve(f"n{i}.bin", 10 + i)
        ids = self.batch([(f"n{i}.bin", 10 + i) for i in range(4)])
        for task_id in ids:
            self.wait_final(task_id)
        c = self.console
        order = [t["id"] for t in c.ok("get_download_tasks")]
        named = [ids[3], "no-such-task", ids[0], ids[3]]
        records = c.ok("get_download_tasks", {"ids": named})
        self.assertEqual([t["id"] for t in records], [i for i in order if i in named])
        self.assertEqual(records, [t for t in c.ok("get_download_tasks") if t["id"] in named])
        self.assertEqual(c.ok("get_download_tasks", {"ids": []}), [])
        self.assertEqual(len(c.ok("get_download_tasks", {"ids": None})), 4)
        for ids_arg, text in [("a", 'invalid type: string "a", expected a sequence'),
                              ([ids[0], 5], "invalid type: integer `5`, expected a string")]:
            self.assertEqual(c.err("get_download_tasks", {"ids": ids_arg}),
                             f"invalid args `ids` for command `get_download_tasks`: {text}")

    def test_a_folder_the_batch_made_is_an_existing_target_for_its_later_files(self):
        # Smaller files first: d is made for d/x, then d/a inside it for d/a/b. The names in a
        # folder the batch made are not looked for while it holds only the batch's files; once
        # the batch made a folder in it, d/a is looked for and found.
        self.start_console()
        self.serve("d/x", 100)
        self.serve("d/a/b", 150)
        err = self.console.err("start_download_batch", {
            "repoId": REPO, "saveDir": self.save,
            "files": [["d/x", 100, None, None], ["d/a/b", 150, None, None],
                      ["d/a", 200, None, None]]})
        self.assertEqual(err, "文件已存在: File already exists: d/a")
        tasks = self.console.ok("get_download_tasks")
        self.assertEqual(sorted(t["filename"] for t in tasks), ["d/a/b", "d/x"])
        for t in tasks:
            self.assertEqual(self.wait_final(t["id"])["type"], "completed")

    def test_batch_stops_at_an_existing_target_and_keeps_earlier_files(self):
        self.start_console()
        self.serve("one.bin", 100)
        os.makedirs(self.save)
        open(os.path.join(self.save, "two.bin"), "w").close()
        err = self.console.err("start_download_batch", {
            "repoId": REPO, "saveDir": self.save,
            "files": [["one.bin", 100, None, None], ["two.bin", 200, None, None],
                      ["three.bin", 300, None, None]]})
        self.assertEqual(err, "文件已存在: File already exists: two.bin")
        [task] = self.console.ok("get_download_tasks")
        self.assertEqual(task["filename"], "one.bin")
        self.assertEqual(self.wait_final(task["id"])["type"], "completed")
        with open(self.home.log_path, encoding="utf-8") as f:
            self.assertIn('start_download_batch failed: FileAlreadyExists("File already exists: '
                          'two.bin")', f.read())

    def test_a_failure_in_a_later_group_keeps_every_file_before_it(self):
        # Large batches are registered and started group by group; the failing file ends the
        # batch wherever it falls, and the files before it (earlier groups included) go on.
        self.start_console()
        names = [f"f{k:03}.bin" for k in range(300)]
        for name in names:
            self.serve(name, 10)
        os.makedirs(self.save)
        open(os.path.join(self.save, names[270]), "w").close()
        err = self.console.err("start_download_batch", {
            "repoId": REPO, "saveDir": self.save, "files": [[n, 10, None, None] for n in names]})
        self.assertEqual(err, f"文件已存在: File already exists: {names[270]}")
        tasks = self.console.ok("get_download_tasks")
        self.assertEqual(sorted(t["filename"] for t in tasks), names[:270])
        for t in tasks:
            self.assertEqual(self.wait_final(t["id"])["type"], "completed")
        self.assertEqual(sorted(os.listdir(self.save)), names[:271])


if __name__ == "__main__":
    unittest.main()
