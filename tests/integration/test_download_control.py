"""Pause, resume, cancel and the task list through the console, the mended races included."""
import json
import os
import time
import unittest

from download_support import REPO, DownloadCase, sha256_file

SIZE = 4_000_000
HELD = 1_500_000  # past 1 MiB, where a progress event is due however fast the bytes came


class ControlTest(DownloadCase):
    def start_held(self, name="big.bin"):
        """A running transfer whose bytes past HELD wait at the hub until release()."""
        self.start_console()
        sha = self.serve(name, SIZE)
        self.hold(name, HELD)
        [task_id] = self.batch([(name, SIZE, sha)])
        self.wait_progress(task_id, 200_000)
        return task_id, sha

    # The hub sends the first 100,000 bytes of every file, then nothing for a minute.
    silent_after_a_start = {"kind": "stall", "at": 100_000, "seconds": 60}

    def wait_stalled(self, count):
        self.console.wait_for(lambda: self.stats()["stalled"] >= count, 30,
                              f"{count} transfers in the hub's silence")

    def engine_paused(self, task_id):
        """The transfer's own "paused" event (the one that reports the bytes really held)."""
        c = self.console
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(task_id)) >= 2, 10,
                   "paused by the transfer")
        return [e for e in c.events_for(task_id) if e["type"] == "paused"][-1]

    def test_pause_then_resume_continues_with_a_range(self):
        task_id, sha = self.start_held()
        self.assertIsNone(self.console.ok("pause_download", {"taskId": task_id}))
        paused = self.engine_paused(task_id)
        held = paused["downloaded"]
        self.assertGreater(held, 0)
        with open(os.path.join(self.save, f"{task_id}.part.meta"), encoding="utf-8") as f:
            meta = json.load(f)
        self.assertEqual(meta["downloaded_bytes"], held)
        self.assertEqual(os.path.getsize(os.path.join(self.save, f"{task_id}.part")), held)
        self.assertEqual(self.task(task_id)["status"], "Paused")

        self.release("big.bin")
        self.assertIsNone(self.console.ok("resume_download", {"taskId": task_id}))
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        reqs = self.requests()
        self.assertEqual(len(reqs), 2)
        self.assertEqual(reqs[1]["headers"].get("Range"), f"bytes={held}-")
        self.assertEqual(sha256_file(os.path.join(self.save, "big.bin")), sha)
        self.assertEqual(self.task(task_id)["downloaded_size"], held)

    def test_pause_event_numbers(self):
        task_id, _ = self.start_held()
        self.console.ok("pause_download", {"taskId": task_id})
        self.engine_paused(task_id)
        events = self.console.events_for(task_id)
        cmd, run = [e for e in events if e["type"] == "paused"]
        # The command: the session's counter + 1 and the epoch before its transition (the
        # transfer's Downloading made it 1); the transfer's own event: its run counter, and
        # the epoch of its same-state transition (2 -> 3).
        self.assertEqual((cmd["event_seq"], cmd["session_epoch"], cmd["downloaded"]), (1, 1, 0))
        self.assertEqual(run["session_epoch"], 3)
        progress = [e for e in events if e["type"] == "progress"]
        self.assertEqual(run["event_seq"], len(progress))

        # Resume: its "progress" has the session counter + 1 and the epoch after Downloading.
        self.console.ok("resume_download", {"taskId": task_id})
        c = self.console
        c.wait_for(lambda: any(e["type"] == "progress" and e["eta_secs"] is None
                               for e in c.events_for(task_id)), 10, "resume event")
        resumed = [e for e in c.events_for(task_id)
                   if e["type"] == "progress" and e["eta_secs"] is None][0]
        self.assertEqual(resumed["event_seq"], 2)
        self.assertIn(resumed["session_epoch"], (5, 6))
        self.assertEqual(resumed["downloaded"], run["downloaded"])

    def test_pause_acts_at_once_while_the_server_sends_nothing(self):
        self.start_console()
        sha = self.serve("stalled.bin", SIZE)
        self.faults({"kind": "stall", "at": 300_000, "seconds": 30})
        [task_id] = self.batch([("stalled.bin", SIZE, sha)])
        self.wait_stall_reached()  # the console holds the 300,000 bytes; the server is silent
        # The engine writes in 64 KiB steps: what is short of that waits in its buffer, and the
        # pause writes it.
        self.wait_part_size(task_id, 300_000 - 65_535)
        began = time.time()
        self.console.ok("pause_download", {"taskId": task_id})
        paused = self.engine_paused(task_id)
        # Far below the 30 s the server stays silent; the bench measures the real time.
        self.assertLess(time.time() - began, 10)
        self.assertEqual(paused["downloaded"], 300_000)

    def test_cancel_removes_both_files(self):
        task_id, _ = self.start_held()
        self.assertIsNone(self.console.ok("cancel_download", {"taskId": task_id}))
        end = self.wait_final(task_id)
        self.assertEqual(end["type"], "cancelled")
        self.assertEqual(self.task(task_id)["status"], "Cancelled")
        self.assertEqual(self.side_files(), [])
        self.assertFalse(os.path.exists(os.path.join(self.save, "big.bin")))

    def test_cancel_of_a_paused_task_cancels_it(self):
        task_id, _ = self.start_held()
        self.console.ok("pause_download", {"taskId": task_id})
        self.engine_paused(task_id)
        self.assertNotEqual(self.side_files(), [])
        self.assertIsNone(self.console.ok("cancel_download", {"taskId": task_id}))
        self.assertEqual(self.wait_final(task_id)["type"], "cancelled")
        self.assertEqual(self.task(task_id)["status"], "Cancelled")
        self.assertEqual(self.side_files(), [])
        err = self.console.err("resume_download", {"taskId": task_id})
        self.assertEqual(err, f"下载失败: Cannot resume task '{task_id}' in state Cancelled")

    def test_cancel_of_a_paused_task_in_a_sub_folder_removes_its_files(self):
        # The partial and side files stay in the save folder, not in the file's own sub-folder.
        task_id, _ = self.start_held("sub/big.bin")
        self.console.ok("pause_download", {"taskId": task_id})
        self.engine_paused(task_id)
        self.assertNotEqual(self.side_files(), [])
        self.assertIsNone(self.console.ok("cancel_download", {"taskId": task_id}))
        self.assertEqual(self.wait_final(task_id)["type"], "cancelled")
        self.assertEqual(self.side_files(), [])

    def test_resume_right_after_pause_waits_for_the_old_transfer(self):
        task_id, sha = self.start_held()
        c = self.console
        # The resume follows the pause's answer at once, while the old run may still be
        # writing: the new run starts only once the old one has ended.
        c.ok("pause_download", {"taskId": task_id})
        c.ok("resume_download", {"taskId": task_id})
        self.release("big.bin")
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(self.save, "big.bin")), sha)
        self.assertEqual(self.task(task_id)["status"], "Completed")
        self.assertEqual(self.side_files(), [])

    def test_overlapping_resumes_start_one_transfer(self):
        task_id, sha = self.start_held()
        c = self.console
        c.ok("pause_download", {"taskId": task_id})
        self.engine_paused(task_id)
        # The resumed run stays held at the hub until both answers are in: a run that ended
        # meanwhile would have the second resume find the file finished instead.
        ids = [c.request("resume_download", {"taskId": task_id}) for _ in range(2)]
        answers = [c.answer(i) for i in ids]
        self.release("big.bin")
        self.assertEqual(sum("ok" in a for a in answers), 1, answers)
        [refused] = [a["err"] for a in answers if "err" in a]
        self.assertTrue(refused.startswith(f"下载失败: Cannot resume task '{task_id}' in state "), refused)
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(len(self.requests()), 2)
        self.assertEqual(sha256_file(os.path.join(self.save, "big.bin")), sha)

    def test_resume_of_a_file_in_a_subfolder_finds_its_side_file(self):
        task_id, sha = self.start_held("nested/deep/w.bin")
        self.console.ok("pause_download", {"taskId": task_id})
        held = self.engine_paused(task_id)["downloaded"]
        self.release("nested/deep/w.bin")
        self.console.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(self.requests()[1]["headers"].get("Range"), f"bytes={held}-")
        self.assertEqual(sha256_file(os.path.join(self.save, "nested", "deep", "w.bin")), sha)
        self.assertEqual(self.side_files(), [])
        self.assertEqual(self.side_files(os.path.join(self.save, "nested", "deep")), [])

    def test_pause_and_cancel_during_the_digest_do_not_stop_it(self):
        self.start_console()
        size = 48 * 1024 * 1024
        sha = self.serve("v.bin", size, chunk=1 << 20)
        [task_id] = self.batch([("v.bin", size, sha)])
        # Making up 48 MiB takes the fake hub seconds, and many more on a loaded machine.
        self.console.wait_event(task_id, "verifying", 300)
        self.console.ok("pause_download", {"taskId": task_id})
        self.console.ok("cancel_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        # The digest follows the file as it is written, so the pause may come mid-digest or
        # only once the task is complete: either way it changes nothing.
        kinds = [e["type"] for e in self.console.events_for(task_id)]
        self.assertIn(kinds[-3:], (["verifying", "paused", "completed"],
                                   ["verifying", "completed", "paused"]))
        self.assertEqual(self.task(task_id)["status"], "Completed")
        self.assertEqual(sha256_file(os.path.join(self.save, "v.bin")), sha)

    def test_refusals_and_queue_full(self):
        self.start_console()
        c = self.console
        for cmd in ("pause_download", "cancel_download", "resume_download"):
            self.assertEqual(c.err(cmd, {"taskId": "nope"}), "任务未找到: Task 'nope' not found")
        for i in range(3):
            self.serve(f"s{i}.bin", SIZE)
        self.faults(self.silent_after_a_start)
        ids = self.batch([(f"s{i}.bin", SIZE) for i in range(3)])
        self.wait_stalled(3)
        # Three transfers hold the slots: every resume is refused before anything else.
        full = "下载失败: Download queue full, please retry later"
        self.assertEqual(c.err("resume_download", {"taskId": "nope"}), full)
        for task_id in ids:
            c.ok("cancel_download", {"taskId": task_id})
        for task_id in ids:
            self.wait_final(task_id)
        # A run gives its slot back just after its "cancelled" event.
        c.wait_for(lambda: c.err("resume_download", {"taskId": ids[0]}) != full, 30,
                   "a free slot")
        self.assertEqual(c.err("resume_download", {"taskId": ids[0]}),
                         f"下载失败: Cannot resume task '{ids[0]}' in state Cancelled")

    def test_a_pending_task_paused_while_waiting_for_a_slot(self):
        self.start_console()
        for i in range(4):
            self.serve(f"q{i}.bin", SIZE + i)
        # The first three hold their slots until one of them is cancelled.
        self.faults(self.silent_after_a_start)
        ids = self.batch([(f"q{i}.bin", SIZE + i) for i in range(4)])
        waiting = ids[3]
        self.assertEqual(self.task(waiting)["status"], "Pending")
        self.console.ok("pause_download", {"taskId": waiting})
        self.assertEqual(self.task(waiting)["status"], "Pending")
        # Once a slot is free its run starts, finds the signal and pauses without a request.
        self.console.ok("cancel_download", {"taskId": ids[0]})
        self.wait_status(waiting, "Paused")
        paused = [e for e in self.console.events_for(waiting) if e["type"] == "paused"]
        self.assertEqual(paused[-1]["downloaded"], 0)
        self.assertFalse(any(r["path"].endswith("q3.bin") for r in self.requests()))


if __name__ == "__main__":
    unittest.main()
