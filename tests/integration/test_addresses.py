"""Addresses read as the transfer library reads them, and settings and request ids kept whole.

A mirror whose path holds an "@" and another host ("http://127.0.0.1:P/x@127.0.0.2:Q") is the
first host, below the path "/x@127.0.0.2:Q": two fake hubs show that the listing and the
downloads, with the token, reach the first only. A setting too long for the settings file is
refused without losing the others; a request id beyond 64 bits comes back as sent."""
import json
import os
import subprocess
import unittest

from brisel import CONSOLE, Console, FakeHub, Home
from download_support import DownloadCase, REPO, sha256_file

TOKEN = "hf_mirror_token"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class MirrorHost(DownloadCase):
    def test_the_listing_and_downloads_go_to_the_host_before_the_path(self):
        other = FakeHub(host="127.0.0.2")
        self.addCleanup(other.stop)
        prefix = f"/x@127.0.0.2:{other.port}"
        mirror = self.hub.url + prefix
        entries = [{"type": "file", "path": "a.bin", "size": 3000}]
        for hub in (self.hub, other):
            hub.set(prefix=prefix, repos={REPO: {"entries": entries, "token": TOKEN}})
        sha = self.serve("a.bin", 3000)
        other.set(files=self.files)
        c = self.start_console()

        listing = c.ok("fetch_repo_files", {"repoId": REPO, "mirrorUrl": mirror, "token": TOKEN})
        self.assertEqual([e["path"] for e in listing], ["a.bin"])
        [tid] = self.batch([("a.bin", 3000, sha)], mirrorUrl=mirror, token=TOKEN)
        self.assertEqual(self.wait_final(tid)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(self.save, "a.bin")), sha)

        seen = [(r["path"].split("?")[0], r["headers"].get("Authorization"))
                for r in self.hub.log()]
        self.assertEqual(seen, [(f"{prefix}/api/models/{REPO}/tree/main", f"Bearer {TOKEN}"),
                                (f"{prefix}/{REPO}/resolve/main/a.bin", f"Bearer {TOKEN}")])
        self.assertEqual(other.log(), [])

    def test_an_unreadable_mirror_sends_nothing_and_shows_no_password(self):
        c = self.start_console()
        for mirror in (f"http://user:SEC#RET@127.0.0.1:{self.hub.port}",
                       f"http://u:a/b?c@127.0.0.1:{self.hub.port}"):
            with self.subTest(mirror=mirror):
                err = c.err("fetch_repo_files", {"repoId": REPO, "mirrorUrl": mirror})
                self.assertNotIn("SEC", err)
                self.assertNotIn("a/b", err)
        self.assertEqual(self.hub.log(), [])


class OversizeSetting(unittest.TestCase):
    def test_a_value_too_long_for_the_file_is_refused_and_nothing_is_lost(self):
        home = Home()
        self.addCleanup(home.cleanup)
        c = Console(home)
        self.addCleanup(c.close)
        c.ok("set_setting", {"key": "mirrorUrl", "value": "https://mirror.example"})
        c.ok("set_setting", {"key": "proxySocks", "value": "socks5://127.0.0.1:1080"})
        c.ok("set_setting", {"key": "proxyEnabled", "value": "true"})
        before = read_bytes(home.settings_path)

        err = c.err("set_setting", {"key": "mirrorUrl", "value": "h" * 1_000_000})
        self.assertIn("the value is too long", err)
        self.assertIn("262144", err)
        self.assertEqual(read_bytes(home.settings_path), before)
        # Just under the bound is taken.
        c.ok("set_setting", {"key": "downloadDir", "value": "d" * 200_000})
        self.assertEqual(c.ok("get_setting", {"key": "downloadDir"}), "d" * 200_000)
        c.close()

        again = Console(home)
        self.addCleanup(again.close)
        for key, value in (("mirrorUrl", "https://mirror.example"),
                           ("proxySocks", "socks5://127.0.0.1:1080"), ("proxyEnabled", "true")):
            self.assertEqual(again.ok("get_setting", {"key": key}), value)


class RequestIds(unittest.TestCase):
    def test_an_id_comes_back_as_sent(self):
        home = Home()
        self.addCleanup(home.cleanup)
        ids = ["18446744073709551616", "-18446744073709551617", "1.50", "1e3", "7",
               '"t"', '{"b":1,"a":2}']
        lines = [f'{{"id":{i},"cmd":"get_setting","args":{{"key":"mirrorUrl"}}}}' for i in ids]
        lines.append('{"id":123456789012345678901234567890,"cmd":"nope"}')
        run = subprocess.run([CONSOLE], input="\n".join(lines) + "\n", capture_output=True,
                             text=True, env=home.env(), timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        answers = [line for line in run.stdout.splitlines() if '"ok"' in line or '"err"' in line]
        for i in ids:
            self.assertIn(f'{{"id":{i},"ok":null}}', answers)
        self.assertIn('{"id":123456789012345678901234567890,"err":"Command nope not found"}',
                      answers)
        for line in answers:
            json.loads(line)


if __name__ == "__main__":
    unittest.main()
