"""Addresses read as the transfer library reads them, and settings and request ids kept whole.

A mirror whose path holds an "@" and another host ("http://127.0.0.1:P/x@127.0.0.2:Q") is the
first host, below the path "/x@127.0.0.2:Q": two fake hubs show that the listing and the
downloads, with the token, reach the first only. A proxy address with a "\\" before an "@"
("http://127.0.0.4:P\\@127.0.0.3:Q") is refused wherever it comes from: two listeners show that
nothing reaches either host. A setting too long for the settings file is refused without losing
the others; a request id beyond 64 bits comes back as sent."""
import base64
import json
import os
import socket
import subprocess
import threading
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


class Listener:
    """A TCP listener on one loopback address that notes what each connection sends before its
    first blank line, then answers 502 and closes: a proxy that forwards nothing."""

    def __init__(self, host):
        self.sock = socket.socket()
        self.sock.bind((host, 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.heads = []
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                head = b""
                try:
                    while b"\r\n\r\n" not in head:
                        piece = conn.recv(4096)
                        if not piece:
                            break
                        head += piece
                except OSError:
                    pass
                self.heads.append(head.decode("latin-1"))
                try:
                    conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
                except OSError:
                    pass

    def close(self):
        self.sock.close()


class ProxyHost(DownloadCase):
    backoff_scale = "0.001"

    def setUp(self):
        super().setUp()
        self.before = Listener("127.0.0.4")  # the host before the "\"
        self.addCleanup(self.before.close)
        self.after = Listener("127.0.0.3")  # the host after the "@"
        self.addCleanup(self.after.close)
        self.hub.set(repos={REPO: {"entries": [{"type": "file", "path": "a.bin"}],
                                   "token": TOKEN}},
                     whoami={"tokens": {TOKEN: {"name": "Ann"}}})
        self.serve("a.bin", 100)
        a, b = f"127.0.0.4:{self.before.port}", f"127.0.0.3:{self.after.port}"
        self.forms = [f"http://{a}\\@{b}", f"{a}\\@{b}", f"http://u:p\\@{b}",
                      f"socks5h://{a}\\@{b}", f"SOCKS5://u@{a}\\@{b}"]

    def assert_nothing_sent(self):
        self.assertEqual(self.before.heads, [])
        self.assertEqual(self.after.heads, [])
        self.assertEqual(self.hub.log(), [])

    def every_request_fails(self, c, naming, save):
        err = c.err("fetch_repo_files", {"repoId": REPO, "token": TOKEN})
        self.assertIn(naming, err)
        self.assertEqual(c.ok("validate_hf_token", {"token": TOKEN})["error"], "connect_failed")
        self.assertIn(naming, c.err("test_mirror_speed", {"mirrorUrl": self.hub.url}))
        [tid] = self.batch([("a.bin", 100)], save=os.path.join(self.save, save), token=TOKEN)
        self.assertIn(naming, self.wait_final(tid)["error"])

    def test_a_backslash_before_an_at_sign_reaches_neither_host(self):
        c = self.start_console()
        for form in self.forms:
            with self.subTest(form=form):
                for key in ("proxyHttp", "proxySocks"):
                    self.assertIn("before an \"@\"",
                                  c.err("set_setting", {"key": key, "value": form}))
                    self.assertIsNone(c.ok("get_setting", {"key": key}))
                err = c.err("validate_hf_token", {"token": TOKEN, "proxyUrl": form})
                self.assertIn("Invalid proxyUrl", err)
        self.assert_nothing_sent()

    def test_a_stored_or_environment_proxy_with_one_fails_every_request(self):
        form = self.forms[0]
        os.makedirs(os.path.dirname(self.home.settings_path))
        with open(self.home.settings_path, "w") as f:
            json.dump({"proxy_enabled": True, "proxy_http": form}, f)
        self.every_request_fails(self.start_console(),
                                 "the address of the proxy chosen for it cannot be read", "stored")
        self.console.close()
        os.remove(self.home.settings_path)
        for name, value in (("HTTP_PROXY", form), ("ALL_PROXY", self.forms[3]),
                            ("http_proxy", self.forms[1])):
            with self.subTest(name):
                c = self.start_console(**{name: value})
                self.every_request_fails(
                    c, f"the address of the proxy chosen for it, from {name},", name)
                c.close()
        self.assert_nothing_sent()

    def test_an_escaped_backslash_is_the_password_of_the_proxy_after_it(self):
        c = self.start_console()
        swaps = lambda: len(self.log_lines("Client hot-swapped"))
        # Each change swaps the client on a thread of its own: the first swap is in place before
        # the second is asked for, so that the line counted next is the second's.
        before = swaps()
        c.ok("set_setting", {"key": "proxyEnabled", "value": "true"})
        c.wait_for(lambda: swaps() > before, 30, "the first client swap")
        address = f"http://127.0.0.4:{self.before.port}%5C@127.0.0.3:{self.after.port}"
        before = swaps()
        c.ok("set_setting", {"key": "proxyHttp", "value": address})
        c.wait_for(lambda: swaps() > before, 30, "client swap")
        c.err("fetch_repo_files", {"repoId": REPO})
        self.assertEqual(self.before.heads, [])
        head = self.after.heads[0]
        self.assertIn(f"GET {self.hub.url}/api/models/{REPO}/", head)
        credentials = base64.b64encode(f"127.0.0.4:{self.before.port}\\".encode()).decode()
        self.assertIn(f"Proxy-Authorization: Basic {credentials}", head)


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
