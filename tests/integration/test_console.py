"""The console's line protocol and the dispatcher's rejections, through the real binary."""
import json
import os
import subprocess
import unittest

from brisel import CONSOLE, Console, Home


class ConsoleProtocol(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def test_rejections_and_bad_lines(self):
        c = Console(self.home)
        self.addCleanup(c.close)
        cases = [
            ("get_download_tasks_", {}, "Command get_download_tasks_ not found"),
            ("Exit_App", {}, "Command Exit_App not found"),
            ("start_window_drag", {}, "No window"),
        ]
        for cmd, args, err in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(c.err(cmd, args), err)
        c.send_raw("this is not json")
        c.send_raw('{"id": "abc"}')
        c.send_raw('[1,2]')
        c.wait_for(lambda: len(c.answers.get("null", [])) >= 2, 10, "null-id answers")
        self.assertIn("err", c.answer("abc"))
        # A string id is echoed as it came.
        self.assertEqual(c.err("start_window_drag", None), "No window")

    def test_settings_commands_round_trip_and_token_protection(self):
        c = Console(self.home)
        self.assertIsNone(c.ok("get_setting", {"key": "downloadDir"}))
        self.assertIsNone(c.ok("set_setting", {"key": "downloadDir", "value": "/tmp/模型"}))
        self.assertEqual(c.ok("get_setting", {"key": "downloadDir"}), "/tmp/模型")
        self.assertIsNone(c.ok("set_setting", {"key": "hfToken", "value": "hf_secret123"}))
        self.assertEqual(
            c.err("set_setting", {"key": "hfToken"}),
            "invalid args `value` for command `set_setting`: "
            "command set_setting missing required key value")
        c.close()
        with open(self.home.settings_path, encoding="utf-8") as f:
            stored = f.read()
        self.assertNotIn("hf_secret123", stored)
        self.assertIn("enc:v1:", stored)
        self.assertIn('"download_dir": "/tmp/模型"', stored)
        # A new process reads both back.
        c = Console(self.home)
        self.addCleanup(c.close)
        self.assertEqual(c.ok("get_setting", {"key": "hfToken"}), "hf_secret123")
        self.assertEqual(c.ok("get_setting", {"key": "downloadDir"}), "/tmp/模型")

    def test_end_of_input_answers_everything_then_exits_zero(self):
        proc = subprocess.run(
            [CONSOLE], input=b"".join(
                json.dumps({"id": i, "cmd": "nope%d" % i}).encode() + b"\n" for i in range(50)),
            capture_output=True, env=self.home.env(), timeout=30)
        self.assertEqual(proc.returncode, 0)
        lines = [json.loads(l) for l in proc.stdout.splitlines()]
        answered = sorted(l["id"] for l in lines if "id" in l)
        self.assertEqual(answered, list(range(50)))
        self.assertTrue(all(l == {"ready": True} or "err" in l for l in lines))

    def test_long_lines_and_a_last_line_without_a_line_feed(self):
        # Lines cross the reader's pieces; one past the 8 MiB bound is answered and skipped
        # whole; the input may end without a line feed.
        req = lambda i, pad="": json.dumps({"id": i, "cmd": "nope", "args": {"p": pad}}).encode()
        big = 8 << 20
        data = (req(0, "x" * (big - 100)) + b"\n" + req(1, "y" * big) + b"\n" + req(2) + b"\n"
                + req(3, "z" * 70_000))
        proc = subprocess.run([CONSOLE], input=data, capture_output=True, env=self.home.env(),
                              timeout=60)
        self.assertEqual(proc.returncode, 0)
        lines = [json.loads(l) for l in proc.stdout.splitlines() if l != b'{"ready":true}']
        self.assertEqual(sorted(l["id"] for l in lines if l["id"] is not None), [0, 2, 3])
        self.assertEqual([l for l in lines if l["id"] is None],
                         [{"id": None, "err": f"request longer than {big} bytes"}])

    def test_exit_app_answers_then_ends_with_zero(self):
        c = Console(self.home)
        id = c.request("exit_app")
        self.assertEqual(c.proc.wait(20), 0)
        self.assertEqual(c.answer(id, 5), {"id": id, "ok": None})

    def test_ids_are_echoed_as_sent(self):
        c = Console(self.home)
        self.addCleanup(c.close)
        c.send_raw('{"id":{"b":1,"a":[2]},"cmd":"start_window_drag"}')
        c.send_raw('')
        c.wait_for(lambda: '{"b": 1, "a": [2]}' in c.answers, 10, "object id")
        c.wait_for(lambda: len(c.answers.get("null", [])) >= 1, 10, "null-id answer")
        # Still serving after the bad line.
        self.assertEqual(c.err("start_window_drag"), "No window")

    def test_number_ids_come_back_as_their_text(self):
        # Every number form, and the command runs for each: the reader's range is no reason to
        # refuse an id whose value is never used.
        forms = ["1e400", "-1e400", "9" * 401, "-" + "9" * 401, "-0", "-0.0", "0", "1.0",
                 "1.50", "1E3", "1e-400", "18446744073709551615", "18446744073709551616",
                 "-9223372036854775808", "-9223372036854775809", "12"]
        cmd = '"cmd":"start_window_drag"'
        cases = [('{"id":%s,%s}' % (f, cmd), f) for f in forms] + [
            ('{ %s , "id" :  -0 }' % cmd, "-0"),
            ('{"\\u0069d":1.0,%s}' % cmd, "1.0"),
            # Of an id given twice, the last counts, as for any key.
            ('{"id":1e400,%s,"id":"x"}' % cmd, '"x"'),
            ('{"id":"x",%s,"id":-0}' % cmd, "-0"),
            ('{"args":{"id":-0},%s,"id":5}' % cmd, "5"),
        ]
        lines = "".join(line + "\n" for line, _ in cases)
        # Only the top-level id's number is spared: elsewhere one beyond the reader's range
        # still fails the line.
        lines += '{"id":3,%s,"args":{"x":1e400}}\n' % cmd
        out = subprocess.run([CONSOLE], input=lines.encode(), capture_output=True,
                             env=self.home.env(), timeout=60).stdout.decode().splitlines()
        answers = [line for line in out if line != '{"ready":true}']
        expected = ['{"id":%s,"err":"No window"}' % id for _, id in cases]
        expected.append('{"id":null,"err":"[json.exception.out_of_range.406] number overflow '
                        'parsing \'1e400\'"}')
        self.assertEqual(sorted(answers), sorted(expected))

    def test_log_file_is_emptied_each_run(self):
        log = self.home.log_path
        for _ in range(2):
            c = Console(self.home, env={"BRISEL_LOG": "info"})
            c.close()
            self.assertTrue(os.path.exists(log))
            with open(log, "a") as f:
                f.write("old entry\n")
        c = Console(self.home)
        c.close()
        with open(log) as f:
            self.assertNotIn("old entry", f.read())


if __name__ == "__main__":
    unittest.main()
