"""Two processes on one home (a console beside the desktop program, or a second start): the
log the first writes keeps its lines, and a download one of them finished is not run again by
the other, which had brought it back."""
import os
import unittest

from brisel import Console
from download_support import DownloadCase

SIZE = 1_000_000
HELD = 400_000


class SharedHomeTest(DownloadCase):
    def second_console(self):
        c = Console(self.home, env={"HF_ENDPOINT": self.hub.url, "BRISEL_LOG": "info"})
        self.addCleanup(c.close)
        return c

    def test_a_second_process_keeps_the_running_one_s_log(self):
        first = self.start_console()
        started = "Starting recovery of pending download tasks"
        before = self.log_lines(started)
        self.assertEqual(len(before), 1)
        second = self.second_console()
        # The first process's lines are still there, the second's follow them.
        self.assertEqual(self.log_lines(started)[0], before[0])
        self.assertEqual(len(self.log_lines(started)), 2)
        second.close()
        first.close()
        # A start with no other process writing the log begins it afresh.
        self.start_console()
        self.assertEqual(len(self.log_lines(started)), 1)
        self.assertNotEqual(self.log_lines(started), before)

    def test_a_download_finished_elsewhere_is_not_resumed(self):
        # The download folder both consoles bring unfinished downloads back from.
        save = os.path.join(self.home.config, "com.kelvorn.brisel", "downloads")
        first = self.start_console()
        self.serve("f.bin", SIZE)
        self.faults({"kind": "stall", "at": HELD, "until": "go"})
        [task_id] = self.batch([("f.bin", SIZE)], save=save)
        self.wait_stall_reached()
        first.ok("pause_download", {"taskId": task_id})
        first.wait_for(lambda: sum(e["type"] == "paused" for e in first.events_for(task_id)) >= 2,
                       30, "the transfer to pause")

        second = self.second_console()
        [brought_back] = second.ok("get_download_tasks")
        self.assertEqual((brought_back["id"], brought_back["status"]), (task_id, "Paused"))

        self.hub.set(go=True)
        first.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        final = os.path.join(save, "f.bin")
        self.assertTrue(os.path.exists(final))
        asked = len(self.requests())

        err = second.err("resume_download", {"taskId": task_id})
        self.assertEqual(err, f"下载失败: The download was finished elsewhere: {final}")
        self.assertEqual(second.ok("get_download_tasks"), [])
        self.assertEqual(len(self.requests()), asked)
        self.assertEqual(os.path.getsize(final), SIZE)
        self.assertEqual(sorted(os.listdir(save)), ["f.bin"])


if __name__ == "__main__":
    unittest.main()
