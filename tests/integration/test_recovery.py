"""Start-up recovery: unfinished downloads of the download folder come back as Paused tasks."""
import json
import os
import time
import unittest

from brisel import Console
from download_support import REPO, DownloadCase, meta_text, sha256_file

SIZE = 3_000_000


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
        sha = self.serve("big.bin", SIZE)
        self.hold("big.bin", 1_500_000)  # until the kill (a progress event is due at 1 MiB)
        [task_id] = self.batch([("big.bin", SIZE, sha)], token="tok")
        self.wait_progress(task_id, 300_000)
        self.console.kill()
        # What the side file claims: until the first checkpoint, 2 s into the transfer, there
        # is none and the batch's record stands for it at 0 (a loaded machine can take that
        # long to bring the first 300,000 bytes); never more than the partial file holds.
        try:
            with open(os.path.join(self.save, f"{task_id}.part.meta"), encoding="utf-8") as f:
                claimed = json.load(f)["downloaded_bytes"]
        except FileNotFoundError:
            self.assertEqual(len(self.journals()), 1)
            claimed = 0
        self.assertLessEqual(claimed,
                             os.path.getsize(os.path.join(self.save, f"{task_id}.part")))
        self.start_console()  # a new start on the same folders
        task = self.task(task_id)
        self.assertEqual(task["status"], "Paused")
        self.assertEqual((task["total_size"], task["downloaded_size"]), (SIZE, claimed))
        self.assertEqual(task["filename"], "big.bin")
        self.assertEqual(task["save_path"], os.path.join(self.save, "big.bin"))
        self.assertEqual(task["sha256_expected"], sha)
        # No download event is pushed by recovery; its end says how many came back.
        self.assertEqual(self.console.events, [])
        self.assertEqual(self.console.app_events, [("tasks-recovered", {"recovered": 1})])

        self.release("big.bin")
        self.console.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(self.save, "big.bin")), sha)
        # A recovered task carries no token, and asks for what the side file did not claim.
        last = self.requests()[-1]
        self.assertNotIn("Authorization", last["headers"])
        self.assertEqual(last["headers"].get("Range"), f"bytes={claimed}-" if claimed else None)

    def test_paused_download_comes_back_and_continues_from_its_bytes(self):
        self.start_console()
        sha = self.serve("p.bin", SIZE)
        self.hold("p.bin", 1_500_000)  # until the pause is done (a progress event is due at 1 MiB)
        [task_id] = self.batch([("p.bin", SIZE, sha)])
        self.wait_progress(task_id, 300_000)
        self.console.ok("pause_download", {"taskId": task_id})
        c = self.console
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(task_id)) >= 2)
        held = [e for e in c.events_for(task_id) if e["type"] == "paused"][-1]["downloaded"]
        self.restart()
        self.assertEqual(self.task(task_id)["downloaded_size"], held)
        self.release("p.bin")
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
        # One final path each: of two side files for one file only one comes back.
        own = lambda name: os.path.join(d, f"{name}.bin")
        put("half.part.meta", meta_text(500, 1000, own("half"), "/elsewhere/other.part"),
            "half.part")
        # Another task's record under this name (a rewrite lost, its rename kept).
        put("swapped.part.meta", meta_text(500, 1000, final, os.path.join(d, "other.part")),
            "swapped.part")
        put("double.part.part.meta", meta_text(500, 1000, own("double"), ""), "double.part")
        put("empty.part.meta", meta_text(0, 0, own("empty"), ""), "empty.part")
        put("v2.part.meta", meta_text(500, 1000, own("v2"), "", schema=2), "v2.part")
        # Never wrote its partial file (a file still waiting for its slot): back at 0 bytes.
        put("orphan.part.meta", meta_text(500, 1000, own("orphan"), ""))
        # Finished: its file is in place, only the side file was left to go.
        put("landed.part.meta", meta_text(500, 1000, os.path.join(d, "landed.bin"), ""))
        put("landed.bin", "whole")
        put("done.part.meta", meta_text(500, 500, final, ""), "done.part")
        put("broken.part.meta", "{not json", "broken.part")
        put("relative.part.meta", meta_text(500, 1000, "x.bin", ""), "relative.part")
        put("dotdot.part.meta", meta_text(500, 1000, os.path.join(d, "..", "x.bin"), ""),
            "dotdot.part")
        put("UPPER.PART.META", meta_text(500, 1000, final, ""), "UPPER.part")
        put(os.path.join("sub", "deep.part.meta"), meta_text(500, 1000, final, ""), "sub/deep.part")

        self.start_console()
        tasks = self.tasks()
        self.assertEqual(sorted(tasks), ["double", "empty", "half", "orphan", "v2"])
        self.assertEqual((tasks["orphan"]["status"], tasks["orphan"]["downloaded_size"]),
                         ("Paused", 0))
        half = tasks["half"]
        self.assertEqual(half["status"], "Paused")
        self.assertEqual((half["downloaded_size"], half["total_size"]), (500, 1000))
        self.assertEqual(half["max_retries"], 3)
        self.assertEqual(half["save_path"], own("half"))
        names = set(os.listdir(d))
        self.assertNotIn("landed.part.meta", names)
        for kept in ("done.part.meta", "done.part", "broken.part.meta", "UPPER.PART.META",
                     "relative.part.meta", "dotdot.part.meta"):
            self.assertIn(kept, names)  # a complete download is never destroyed
        [summary] = self.log_lines("Recovery complete")
        self.assertIn("total=11 recovered=5 skipped=6", summary)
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
        self.assertEqual(self.console.app_events, [])  # nothing came back: nothing to tell

    def test_ready_comes_after_recovery(self):
        os.makedirs(self.save)
        for i in range(200):
            with open(os.path.join(self.save, f"t{i}.part.meta"), "w") as f:
                f.write(meta_text(1, 10, os.path.join(self.save, f"t{i}.bin"), ""))
            open(os.path.join(self.save, f"t{i}.part"), "wb").write(b"x")
        self.start_console()  # waits for {"ready":true}
        # The recovery's end was told before the ready line.
        self.assertEqual(self.console.app_events, [("tasks-recovered", {"recovered": 200})])
        self.assertEqual(len(self.console.ok("get_download_tasks")), 200)

    def resume_all(self, task_ids):
        """Resumes each task as a download slot comes free."""
        waiting = list(task_ids)
        deadline = time.time() + 60
        while waiting and time.time() < deadline:
            for task_id in list(waiting):
                line = self.console.call("resume_download", {"taskId": task_id})
                if "ok" in line:
                    waiting.remove(task_id)
                else:
                    self.assertIn("Download queue full", line["err"])
            time.sleep(0.05)
        self.assertEqual(waiting, [])

    def our_files(self):
        return sorted(os.path.relpath(os.path.join(d, n), self.save)
                      for d, _, names in os.walk(self.save) for n in names
                      if n.endswith((".part", ".part.meta")))

    def test_the_whole_queue_comes_back_after_a_crash_and_a_quit(self):
        # Sixty files asked for (more than a side-file writer that stays a few dozen ahead
        # of the transfers would have written), three of them in flight: each comes back
        # (paused, or in place when it had finished), and completes; the two cancelled while
        # they waited for a slot (one bound for a sub-folder) do not. Every file is held at the
        # hub half-way (its bytes come slowly enough for progress events) until one in flight
        # is let finish.
        size = 200_000
        count = 60
        for k, how in enumerate(("kill -9", "quit")):
            with self.subTest(how):
                names = [f"q{k}/sub/{i}.bin" if i % 2 else f"q{k}-{i}.bin" for i in range(count)]
                shas = [self.serve(n, size, rate=100_000) for n in names]
                for n in names:
                    self.hold(n, size // 2)
                c = self.start_console()
                ids = self.batch(list(zip(names, [size] * count, shas)))
                running = lambda: [t for t in ids
                                   if any(e["type"] == "progress" for e in c.events_for(t))]
                c.wait_for(lambda: len(running()) >= 3, 30, "three in flight")
                cancelled = [ids[9], ids[12]]
                for task_id in cancelled:
                    c.ok("cancel_download", {"taskId": task_id})
                    self.assertFalse(os.path.exists(self.task_files(task_id)[1]))
                finished = running()[0]
                self.release(names[ids.index(finished)])
                self.assertEqual(self.wait_final(finished)["type"], "completed")
                if how == "kill -9":
                    c.kill()
                else:
                    self.assertEqual(c.close(), 0)

                self.start_console()
                tasks = self.tasks()
                for task_id, name in zip(ids, names):
                    if task_id in cancelled:
                        self.assertNotIn(task_id, tasks)
                    elif task_id not in tasks:
                        self.assertEqual(sha256_file(os.path.join(self.save, name)),
                                         shas[names.index(name)])
                    else:
                        self.assertEqual(tasks[task_id]["status"], "Paused")
                self.assertNotIn(finished, tasks)
                self.assertGreaterEqual(len(tasks), count - 5)
                for n in names:
                    self.serve(n, size)
                    self.release(n)
                self.resume_all(tasks)
                for task_id in tasks:
                    self.assertEqual(self.wait_final(task_id)["type"], "completed")
                for i, (name, sha) in enumerate(zip(names, shas)):
                    path = os.path.join(self.save, name)
                    if ids[i] in cancelled:
                        self.assertFalse(os.path.exists(path))
                    else:
                        self.assertEqual(sha256_file(path), sha)
                self.assertEqual(self.our_files(), [])
                self.console.close()

    def test_an_import_racing_recovery_gives_one_task(self):
        # The import of a side file that the start-up recovery is bringing back at the same
        # time: one task either way (recovered, and the import refused; or imported), which
        # holds every byte, over many starts.
        os.makedirs(self.save)
        for i in range(300):  # keep the recovery busy
            with open(os.path.join(self.save, f"t{i}.part.meta"), "w") as f:
                f.write(meta_text(1, 10, os.path.join(self.save, f"t{i}.bin"), ""))
            open(os.path.join(self.save, f"t{i}.part"), "wb").write(b"x")
        final = os.path.join(self.save, "raced.bin")
        sha = self.serve("raced.bin", SIZE)
        held = 100_000
        outcomes = set()
        for trial in range(15):
            for n in os.listdir(self.save):
                if not n.startswith("t"):
                    os.remove(os.path.join(self.save, n))
            old = f"0b1c2d3e-4f50-4a6b-8c7d-{trial:012}"
            meta = os.path.join(self.save, f"{old}.part.meta")
            with open(meta, "w", encoding="utf-8") as f:
                f.write(meta_text(held, SIZE, final, os.path.join(self.save, f"{old}.part"),
                                  sha=sha, filename="raced.bin"))
            with open(os.path.join(self.save, f"{old}.part"), "wb") as f:
                f.write(self.content("raced.bin", SIZE)[:held])
            self.console = Console(self.home, wait_ready=False,
                                   env={"HF_ENDPOINT": self.hub.url, "BRISEL_LOG": "info"})
            self.addCleanup(self.console.close)
            line = self.console.call("import_unfinished_download", {"metaPath": meta})
            self.console.wait_for(lambda: any(o.get("ready") for o in self.console.other), 30)
            ours = [t for t in self.tasks().values() if t["save_path"] == final]
            self.assertEqual(len(ours), 1, (trial, line))
            [task] = ours
            outcomes.add("ok" in line)
            self.assertEqual(task["id"], line["ok"] if "ok" in line else old)
            self.assertEqual(os.path.getsize(os.path.join(self.save, f"{task['id']}.part")), held)
            if trial < 14:
                self.console.kill()
        self.console.ok("resume_download", {"taskId": task["id"]})
        self.assertEqual(self.wait_final(task["id"])["type"], "completed")
        self.assertEqual(sha256_file(final), sha)
        self.assertEqual(self.requests()[-1]["headers"].get("Range"), f"bytes={held}-")
        print(f"import against recovery: outcomes seen {sorted(outcomes)}")

    def test_one_target_one_task(self):
        # Two side files for one file (a leftover of two starts): one comes back; and a third
        # side file for it to import later.
        os.makedirs(self.save)
        size = 400_000
        final = os.path.join(self.save, "t.bin")
        for twin in ("twin-a", "twin-b"):
            with open(os.path.join(self.save, f"{twin}.part.meta"), "w") as f:
                f.write(meta_text(10, size, final, "", filename="t.bin"))
            with open(os.path.join(self.save, f"{twin}.part"), "wb") as f:
                f.write(self.content("t.bin", size)[:10])
        # Both run until the refusals they cause are seen: held at the hub.
        self.serve("t.bin", size)
        self.serve("a.bin", size)
        self.hold("t.bin", 200_000)
        self.hold("a.bin", 200_000)
        c = self.start_console()
        held = f"下载失败: Another download is saving to "
        twice = f"下载失败: Two files of the batch would be saved as "
        f = lambda name, rename=None: {"filename": name, "size": size, "rename_to": rename}
        cases = [
            ("one file twice", [f("a.bin"), f("a.bin")], twice + os.path.join(self.save, "a.bin")),
            ("two renamed to one", [f("x.bin", "same.bin"), f("y.bin", "same.bin")],
             twice + os.path.join(self.save, "same.bin")),
            ("a.bin beside ./a.bin", [f("a.bin"), f("b.bin", "./a.bin")],
             twice + os.path.join(self.save, "./a.bin")),
            ("d/a.bin beside d//a.bin", [f("d/a.bin"), f("b.bin", "d//a.bin")],
             twice + os.path.join(self.save, "d//a.bin")),
            ("a folder's name", [f("dir/")], "验证错误: File name 'dir/' names a folder, not a file"),
            ("a paused task's file", [f("t.bin")], held + final),
        ]
        for label, files, text in cases:
            with self.subTest(label):
                self.assertEqual(c.err("start_download_batch",
                                       {"repoId": REPO, "files": files, "saveDir": self.save}),
                                 text)
                self.assertEqual(set(self.tasks()), {"twin-a"})
        self.assertFalse(os.path.exists(os.path.join(self.save, "dir")))
        self.assertFalse(os.path.exists(os.path.join(self.save, "d")))
        # Two identical batches back to back: the second names the file the first holds.
        [first] = self.batch([("a.bin", size)])
        self.assertEqual(c.err("start_download_batch",
                               {"repoId": REPO, "files": [f("./a.bin")], "saveDir": self.save}),
                         held + os.path.join(self.save, "./a.bin"))
        self.assertFalse(os.path.exists(os.path.join(self.save, "twin-b.part.meta")))
        # An import for the same file while it runs.
        c.ok("resume_download", {"taskId": "twin-a"})
        other = os.path.join(self.save, "3c1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3")
        with open(f"{other}.part.meta", "w") as out:
            out.write(meta_text(10, size, final, f"{other}.part", filename="t.bin"))
        open(f"{other}.part", "wb").write(b"x" * 10)
        self.assertEqual(c.err("import_unfinished_download", {"metaPath": f"{other}.part.meta"}),
                         held + final)
        self.release("t.bin")
        self.release("a.bin")
        for task_id in (first, "twin-a"):
            self.assertEqual(self.wait_final(task_id)["type"], "completed")
        with open(final, "rb") as got:
            self.assertEqual(got.read(), self.content("t.bin", size))

    def test_the_public_hub_address_means_the_configured_hub(self):
        # Settings store "https://huggingface.co" for the official source. With HF_ENDPOINT set
        # (here the test hub), each way a transfer picks its source comes here: recovery,
        # resume, import, and a batch as a retry sends it. Any https request would meet a
        # closed proxy port instead of the network.
        size = 200_000
        os.makedirs(os.path.dirname(self.home.settings_path), exist_ok=True)
        with open(self.home.settings_path, "w", encoding="utf-8") as f:
            json.dump({"mirror_url": "https://huggingface.co/", "proxy_enabled": True,
                       "proxy_https": "http://127.0.0.1:9"}, f)
        shas = {n: self.serve(n, size) for n in ("rec.bin", "res.bin", "imp.bin", "retry.bin")}
        os.makedirs(self.save)
        with open(os.path.join(self.save, "rec.part.meta"), "w", encoding="utf-8") as f:
            f.write(meta_text(0, size, os.path.join(self.save, "rec.bin"), "", filename="rec.bin"))
        picked = os.path.join(self.home.root, "picked")
        os.makedirs(picked)
        old = "0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3"
        with open(os.path.join(picked, f"{old}.part.meta"), "w", encoding="utf-8") as f:
            f.write(meta_text(0, size, os.path.join(picked, "imp.bin"),
                              os.path.join(picked, f"{old}.part"), filename="imp.bin"))
        open(os.path.join(picked, f"{old}.part"), "wb").close()
        c = self.start_console()
        self.assertEqual(c.ok("get_setting", {"key": "hubUrl"}), self.hub.url)

        done = {"rec.bin": "rec"}
        c.ok("resume_download", {"taskId": "rec"})
        done["imp.bin"] = c.ok("import_unfinished_download",
                               {"metaPath": os.path.join(picked, f"{old}.part.meta")})
        c.ok("resume_download", {"taskId": done["imp.bin"]})
        self.faults({"kind": "stall", "file": f"{REPO}/res.bin", "at": 1000, "until": "go"})
        [done["res.bin"]] = self.batch([("res.bin", size)], mirrorUrl="https://huggingface.co")
        self.wait_stall_reached()
        c.ok("pause_download", {"taskId": done["res.bin"]})
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(done["res.bin"])) >= 2)
        self.hub.set(go=True, faults=[])
        c.ok("resume_download", {"taskId": done["res.bin"]})
        [done["retry.bin"]] = self.batch([("retry.bin", size, shas["retry.bin"])],
                                         mirrorUrl="https://huggingface.co")
        for name, task_id in done.items():
            with self.subTest(name):
                self.assertEqual(self.wait_final(task_id)["type"], "completed")
                folder = picked if name == "imp.bin" else self.save
                self.assertEqual(sha256_file(os.path.join(folder, name)), shas[name])
        asked = {r["path"].rsplit("/", 1)[1] for r in self.requests()}
        self.assertEqual(asked, set(done))

    def test_a_large_batch_comes_back_whenever_it_dies_and_is_written_out_at_quit(self):
        # The batch answers before most of its files start; whenever the process dies, each
        # file not in place comes back, begun or not, and an orderly end leaves a side file for
        # each. Each file is larger than the write buffer, so that its partial file takes its
        # name while it arrives (a smaller one is named only at its final path once whole).
        n, size = 400, 100_000
        for i in range(n):
            self.files[f"{REPO}/s/{i}.bin"] = {"size": size, "rate": 500_000, "chunk": 5000}
        self.hub.set(files=self.files)
        # The first file's partial file has its name when the process dies: it is held at the
        # hub past the write buffer.
        self.hold("s/0.bin", 70_000)
        self.start_console()
        ids = self.batch([(f"s/{i}.bin", size) for i in range(n)])
        self.assertEqual(len(ids), n)
        c = self.console
        c.wait_for(lambda: sum(e["type"] == "completed" for e in c.events) >= 9
                   and os.path.exists(os.path.join(self.save, f"{ids[0]}.part")), 60, "nine done")
        self.console.kill()
        parts = {x[:-len(".part")] for x in os.listdir(self.save) if x.endswith(".part")}
        self.assertTrue(parts)
        in_place = {task_id for i, task_id in enumerate(ids)
                    if os.path.exists(os.path.join(self.save, "s", f"{i}.bin"))}
        self.assertGreaterEqual(len(in_place), 9)
        self.start_console()
        self.assertEqual(set(self.tasks()), set(ids) - in_place)
        self.assertLessEqual(parts, set(self.tasks()))
        for task_id in parts:
            with open(os.path.join(self.save, f"{task_id}.part.meta"), encoding="utf-8") as f:
                meta = json.load(f)
            self.assertEqual(meta["part_path"], os.path.join(self.save, f"{task_id}.part"))
        self.assertEqual(self.journals(), [])

        # The recovered tasks hold their targets: a second batch asks for other files.
        for i in range(n // 2):
            self.files[f"{REPO}/t/{i}.bin"] = {"size": size, "rate": 500_000, "chunk": 5000}
        self.hub.set(files=self.files)
        ids = self.batch([(f"t/{i}.bin", size) for i in range(n // 2)])
        self.assertEqual(self.console.close(), 0)  # end of input: an orderly end
        names = set(os.listdir(self.save))
        done = {e["task_id"] for e in self.console.events if e["type"] == "completed"}
        for task_id in set(ids) - done:
            self.assertIn(f"{task_id}.part.meta", names)
        self.assertEqual(self.journals(), [])

    def batch_held(self, folder, n, save=None):
        """A fresh console's batch of n small files whose first three transfers hang before
        their first byte; returns the ids once the three are held."""
        for i in range(n):
            self.serve(f"{folder}/{i:02}.bin", 1000 + i)
        self.faults(*[{"kind": "stall", "file": f"{REPO}/{folder}/{i:02}.bin", "at": 0,
                       "until": "go"} for i in range(3)])
        self.start_console()
        ids = self.batch([(f"{folder}/{i:02}.bin", 1000 + i) for i in range(n)], save=save)
        self.console.wait_for(lambda: self.stats()["stalled"] == 3, 30, "three held")
        return ids

    def test_a_crash_leaves_side_files_for_the_queue_of_any_folder(self):
        # A batch saved outside the download folder: the next start gives each queued file its
        # side file there, and brings them back.
        other = os.path.join(self.home.root, "elsewhere")
        ids = self.batch_held("o", 20, other)
        self.assertEqual(len(self.journals(other)), 1)
        self.console.kill()
        self.start_console()
        self.assertEqual(set(self.tasks()), set(ids))
        self.assertEqual(self.side_files(other), sorted(f"{t}.part.meta" for t in ids))
        self.assertEqual(self.journals(other), [])
        self.hub.set(go=True, faults=[])

    def test_every_queued_file_is_recorded_while_the_slots_are_held(self):
        # A long batch whose first three transfers hang: the waiting files are in the batch's
        # record, not in side files of their own; a crash then loses none of the queue, and
        # each goes once its file is in place.
        n = 60
        ids = self.batch_held("h", n)
        self.assertEqual((self.side_files(), len(self.journals())), ([], 1))
        self.console.kill()
        self.start_console()
        tasks = self.tasks()
        self.assertEqual(set(tasks), set(ids))
        self.assertEqual({t["status"] for t in tasks.values()}, {"Paused"})
        self.assertEqual((len(self.side_files()), self.journals()), (n, []))
        self.hub.set(go=True, faults=[])
        self.resume_all(tasks)
        for task_id in ids:
            self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(self.side_files(), [])

if __name__ == "__main__":
    unittest.main()
