"""Faults of the hub: each retry kind with its texts and back-off, statuses, ignored ranges."""
import json
import os
import re
import time
import unittest

from download_support import REPO, DownloadCase, sha256_file

SIZE = 300_000


class FaultTest(DownloadCase):
    backoff_scale = "0.01"  # 20/40/80 ms; the idle timeout and the stall window stay long

    def run_one(self, name="w.bin", size=SIZE, with_sha=True, **args):
        sha = self.serve(name, size)
        [task_id] = self.batch([(name, size, sha) if with_sha else (name, size)], **args)
        return task_id, sha, self.wait_final(task_id)

    def gaps(self):
        times = [r["time"] for r in self.requests()]
        return [b - a for a, b in zip(times, times[1:])]

    def assert_backoff(self):
        # 2, 4, 8 s scaled by 0.01; the server sees each retry after its delay.
        gaps = self.gaps()
        self.assertEqual(len(gaps), 3)
        for gap, delay in zip(gaps, (0.02, 0.04, 0.08)):
            self.assertGreaterEqual(gap, delay * 0.9)

    def test_network_errors_retry_with_growing_delays_then_fail(self):
        self.start_console()
        task_id, _, end = self.run_one(mirrorUrl="http://127.0.0.1:9")
        self.assertEqual(end["type"], "failed")
        self.assertTrue(end["error"].startswith(
            "网络错误: Download request failed after 3 retries: "), end["error"])
        task = self.task(task_id)
        self.assertEqual(task["status"], {"Failed": end["error"]})
        self.assertEqual(task["retry_count"], 3)
        lines = self.log_lines("Retrying download after network error")
        self.assertEqual([re.search(r"retry=(\d+)", l).group(1) for l in lines], ["1", "2", "3"])
        self.assertEqual([re.search(r"delay_ms=(\d+)", l).group(1) for l in lines],
                         ["20", "40", "80"])
        # The side file and what was held stay for a later resume or recovery.
        self.assertEqual(self.side_files(), [f"{task_id}.part.meta"])

    def test_rate_limit_is_retried_then_fails(self):
        self.start_console()
        self.faults({"kind": "status", "code": 429})
        task_id, _, end = self.run_one()
        self.assertEqual(end["error"], "请求被限速: Rate limited after 3 retries")
        self.assertEqual(len(self.requests()), 4)
        self.assert_backoff()

    def test_rate_limit_then_success(self):
        self.start_console()
        self.faults({"kind": "status", "code": 429, "times": 2})
        task_id, sha, end = self.run_one()
        self.assertEqual(end["type"], "completed")
        self.assertEqual(self.task(task_id)["retry_count"], 2)

    def test_statuses_that_fail_at_once(self):
        self.start_console()
        cases = [(503, "网络错误: Unexpected HTTP status 503"),
                 (500, "网络错误: Unexpected HTTP status 500"),
                 (402, "网络错误: Unexpected HTTP status 402"),
                 (401, "仓库未找到: Download failed: HTTP 401 for {url}"),
                 (403, "仓库未找到: Download failed: HTTP 403 for {url}"),
                 (404, "仓库未找到: Download failed: HTTP 404 for {url}")]
        for i, (code, text) in enumerate(cases):
            with self.subTest(code=code):
                self.hub.reset()
                name = f"s{i}.bin"
                self.faults({"kind": "status", "code": code})
                task_id, _, end = self.run_one(name=name)
                url = f"{self.hub.url}/{REPO}/resolve/main/{name}"
                self.assertEqual(end["error"], text.format(url=url))
                self.assertEqual(len(self.requests()), 1)

    def test_dropped_connection_resumes_from_the_bytes_held(self):
        self.start_console()
        self.faults({"kind": "drop", "at": 100_000, "times": 1})
        task_id, sha, end = self.run_one()
        self.assertEqual(end["type"], "completed")
        first, second = self.requests()
        self.assertNotIn("Range", first["headers"])
        self.assertEqual(second["headers"].get("Range"), "bytes=100000-")
        self.assertEqual(sha256_file(os.path.join(self.save, "w.bin")), sha)
        self.assertEqual(self.task(task_id)["retry_count"], 1)

    def test_dropped_connection_every_time_fails_as_stream_error(self):
        self.start_console()
        self.faults({"kind": "drop", "at": 100_000})
        task_id, _, end = self.run_one()
        self.assertTrue(end["error"].startswith("网络错误: Stream error after 3 retries: "),
                        end["error"])
        self.assert_backoff()

    def test_idle_timeout_after_a_silent_server(self):
        self.idle_scale = "0.05"  # 3 s: a loaded hub still answers and sends well within it
        self.start_console()
        self.faults({"kind": "stall", "at": 50_000, "seconds": 60})
        task_id, _, end = self.run_one()
        self.assertEqual(end["error"], "网络错误: Idle timeout after 3 retries")
        ranges = [r["headers"].get("Range") for r in self.requests()]
        self.assertEqual(ranges, [None] + ["bytes=50000-"] * 3)

    def test_one_counter_for_every_retry_kind(self):
        self.idle_scale = "0.05"
        self.start_console()
        self.faults({"kind": "status", "code": 429, "times": 2},
                    {"kind": "stall", "at": 1000, "seconds": 60})
        task_id, _, end = self.run_one()
        # Two rate-limit retries, then the idle timeout takes the third and fails the next.
        self.assertEqual(end["error"], "网络错误: Idle timeout after 3 retries")
        self.assertEqual(len(self.requests()), 4)
        self.assertEqual(self.task(task_id)["retry_count"], 3)

    def test_an_empty_mirror_is_a_mirror_and_fails_every_attempt(self):
        self.start_console()
        task_id, _, end = self.run_one(mirrorUrl="")
        self.assertTrue(end["error"].startswith(
            "网络错误: Download request failed after 3 retries: "), end["error"])
        self.assertEqual(self.requests(), [])

    def test_missing_response_head_counts_as_network_error(self):
        self.idle_scale = "0.05"
        self.start_console()
        self.faults({"kind": "no_head", "times": 1, "seconds": 30})
        task_id, sha, end = self.run_one()
        self.assertEqual(end["type"], "completed")
        self.assertEqual(len(self.log_lines("Retrying download after network error")), 1)

    def test_a_trickle_makes_stall_retries_then_goes_on(self):
        self.stall_scale = "0.05"  # stall window 1.5 s
        self.start_console()
        self.faults({"kind": "trickle", "bytes": 4000, "interval": 0.1})
        task_id, sha, end = self.run_one(size=150_000)
        self.assertEqual(end["type"], "completed")
        self.assertEqual(self.task(task_id)["retry_count"], 3)
        reqs = self.requests()
        self.assertEqual(len(reqs), 4)
        self.assertTrue(all("Range" in r["headers"] for r in reqs[1:]))
        self.assertEqual(sha256_file(os.path.join(self.save, "w.bin")), sha)

    def test_ignored_range_fetches_the_whole_file_again(self):
        self.start_console()
        sha = self.serve("r.bin", 2_000_000)
        self.hold("r.bin", 1_500_000)  # until the pause is done (a progress event is due at 1 MiB)
        [task_id] = self.batch([("r.bin", 2_000_000, sha)])
        self.wait_progress(task_id, 200_000)
        self.console.ok("pause_download", {"taskId": task_id})
        self.console.wait_for(
            lambda: sum(e["type"] == "paused" for e in self.console.events_for(task_id)) >= 2)
        self.faults({"kind": "ignore_range"})
        self.release("r.bin")
        self.console.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertIn("Range", self.requests()[1]["headers"])
        self.assertEqual(sha256_file(os.path.join(self.save, "r.bin")), sha)
        # The speed counts from the new start, never from the bytes the range asked to skip.
        speeds = [e["speed"] for e in self.console.events_for(task_id) if e["type"] == "progress"]
        self.assertLess(max(speeds), 2**40)

    def test_a_retry_finds_a_file_larger_than_expected(self):
        # The server's file is larger than the size asked for; the connection drops exactly at
        # the expected size, and the retry must fetch the rest rather than complete early.
        self.start_console()
        sha = self.serve("g.bin", 400_000)
        self.faults({"kind": "drop", "at": SIZE, "times": 1})
        [task_id] = self.batch([("g.bin", SIZE, sha)])
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(len(self.requests()), 2)
        self.assertEqual(self.requests()[1]["headers"].get("Range"), f"bytes={SIZE}-")
        self.assertEqual(sha256_file(os.path.join(self.save, "g.bin")), sha)
        self.assertEqual(self.task(task_id)["total_size"], 400_000)

    def test_a_corrected_size_survives_a_pause(self):
        self.start_console()
        sha = self.serve("c.bin", 2_000_000)
        self.hold("c.bin", 1_200_000)  # until the pause is done (a progress event is due at 1 MiB)
        [task_id] = self.batch([("c.bin", 1_500_000, sha)])
        self.wait_progress(task_id, 200_000)
        self.console.ok("pause_download", {"taskId": task_id})
        c = self.console
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(task_id)) >= 2, 10,
                   "paused by the transfer")
        held = [e for e in c.events_for(task_id) if e["type"] == "paused"][-1]["downloaded"]
        with open(os.path.join(self.save, f"{task_id}.part.meta"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["total_size"], 2_000_000)
        self.release("c.bin")
        c.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(self.requests()[-1]["headers"].get("Range"), f"bytes={held}-")
        self.assertEqual(sha256_file(os.path.join(self.save, "c.bin")), sha)

    def test_partial_and_short_answers_never_complete_a_wrong_file(self):
        # Each answer is refused before a byte of it is written, or the rest is asked for: the
        # file in place is whole, or there is none and the task has failed saying why.
        self.start_console()
        drop = {"kind": "drop", "at": 100_000, "times": 1}  # the next request asks for a range
        bad = "下载失败: Invalid partial answer after 3 retries: "
        cases = [
            ("above", [drop, {"kind": "shift_range", "by": 1000}],
             bad + 'Content-Range "bytes 101000-299999/300000" is not bytes 100000-299999/300000'),
            ("above once", [drop, {"kind": "shift_range", "by": 1000, "times": 1}], None),
            ("below", [drop, {"kind": "shift_range", "by": -1000}],
             bad + 'Content-Range "bytes 99000-299999/300000" is not bytes 100000-299999/300000'),
            ("longer than its range", [drop, {"kind": "overlong", "when": "range", "extra": 10}],
             bad + 'Content-Length 200010 does not match Content-Range "bytes 100000-299999/300000"'),
            ("unasked", [{"kind": "partial", "at": 100}],
             bad + "a partial answer (206) to a request without a range"),
            ("unasked once", [{"kind": "partial", "at": 100, "times": 1}], None),
            ("short chunked", [{"kind": "short", "at": 200_000, "chunked": True,
                                "when": "norange"}], None),
            ("short length", [{"kind": "short", "at": 200_000}],
             "下载失败: Server announced 200000 bytes for a file of 300000 bytes"),
        ]
        for k, (label, faults, text) in enumerate(cases):
            for with_sha in (True, False):
                with self.subTest(label, with_sha=with_sha):
                    self.hub.reset()
                    name = f"r{k}{'s' if with_sha else ''}.bin"
                    self.faults(*faults)
                    task_id, sha, end = self.run_one(name=name, with_sha=with_sha)
                    final = os.path.join(self.save, name)
                    if text is None:
                        self.assertEqual(end["type"], "completed", end)
                        self.assertEqual(sha256_file(final), sha)
                    else:
                        self.assertEqual((end["type"], end["error"]), ("failed", text))
                        self.assertFalse(os.path.exists(final))
                    if label == "short chunked":
                        self.assertEqual(self.requests()[1]["headers"].get("Range"),
                                         "bytes=200000-")

    def test_pause_during_back_off_acts_at_once(self):
        self.backoff_scale = "10"  # back-off 20 s: far longer than the bounds below
        self.start_console()
        self.faults({"kind": "status", "code": 429})
        sha = self.serve("b.bin", SIZE)
        [task_id] = self.batch([("b.bin", SIZE, sha)])
        self.console.wait_for(lambda: len(self.requests()) >= 1, 10, "first request")
        began = time.time()
        self.console.ok("pause_download", {"taskId": task_id})
        c = self.console
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(task_id)) >= 2, 10,
                   "paused by the transfer")
        self.assertLess(time.time() - began, 10)
        self.assertEqual(len(self.requests()), 1)
        # The resume does not wait out the old back-off either.
        self.faults()
        began = time.time()
        c.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id, 10)["type"], "completed")
        self.assertLess(time.time() - began, 10)


if __name__ == "__main__":
    unittest.main()
