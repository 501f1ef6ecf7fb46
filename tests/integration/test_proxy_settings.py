"""Proxy settings through the real console and real proxies that ask for credentials:
tinyproxy with BasicAuth (its outgoing connections from 127.0.0.3) and microsocks with a user
and a password full of URL delimiters (from 127.0.0.2). The fake hub notes each request's peer,
so a test sees which way a request came; a direct one comes from 127.0.0.1."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from download_support import DownloadCase, REPO

VIA_TINYPROXY = "127.0.0.3"
VIA_SOCKS = "127.0.0.2"
TP_USER, TP_PASSWORD = "pu", "s3cr.t-1"  # tinyproxy takes letters, digits, "-", "." and "_"
SOCKS_USER, SOCKS_PASSWORD = "su", "s@c#r?t"
SOCKS_PASSWORD_ESCAPED = "s%40c%23r%3Ft"
SWAPS = "kelvorn_brisel_lib::models::proxy_config"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{proc.args} ended with {proc.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


class ProxySettings(DownloadCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("tinyproxy", "microsocks"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed")
        cls.tmp = tempfile.mkdtemp(prefix="brisel-proxies-")
        cls.procs = []
        try:
            cls.tp_port = free_port()
            conf = os.path.join(cls.tmp, "tinyproxy.conf")
            with open(conf, "w") as f:
                f.write(f"Port {cls.tp_port}\nListen 127.0.0.1\nBind {VIA_TINYPROXY}\n"
                        f"Timeout 30\nAllow 127.0.0.1\nMaxClients 50\nLogLevel Warning\n"
                        f"BasicAuth {TP_USER} {TP_PASSWORD}\n"
                        f"PidFile \"{cls.tmp}/tinyproxy.pid\"\n")
            cls._start(["timeout", "600", "tinyproxy", "-d", "-c", conf], cls.tp_port)
            cls.socks_port = free_port()
            cls._start(["timeout", "600", "microsocks", "-i", "127.0.0.1", "-p",
                        str(cls.socks_port), "-b", VIA_SOCKS, "-u", SOCKS_USER, "-P",
                        SOCKS_PASSWORD], cls.socks_port)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _start(cls, args, port):
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.procs.append(proc)
        wait_listening(port, proc)

    @classmethod
    def tearDownClass(cls):
        for p in cls.procs:
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.hub.set(repos={REPO: {"entries": [{"type": "file", "path": "a.bin"}]}},
                     whoami={"tokens": {"hf_good": {"name": "Ann"}}})
        self.tinyproxy = f"http://127.0.0.1:{self.tp_port}"
        self.socks = f"socks5://127.0.0.1:{self.socks_port}"

    def start(self, **env):
        return self.start_console(BRISEL_LOG=f"info,{SWAPS}=debug", **env)

    def swaps(self):
        return len(self.log_lines("Client hot-swapped")) + len(self.log_lines("superseded"))

    def set_proxies(self, **values):
        """Sets proxy keys and waits until the shared client of the last one is in place."""
        before = self.swaps()
        for key, value in values.items():
            self.console.ok("set_setting", {"key": key, "value": value})
        self.console.wait_for(lambda: self.swaps() >= before + len(values), 30, "client swaps")

    def listing(self):
        return self.console.call("fetch_repo_files", {"repoId": REPO})

    def last_peer(self):
        return self.hub.log()[-1]["peer"]

    def test_an_unreadable_proxy_address_is_refused_naming_its_fault(self):
        c = self.start()
        cases = [
            ("proxyHttp", "127.0.0.1:52o11",
             "Invalid HTTP proxy URL: the port is not a number from 1 to 65535"),
            ("proxySocks", f"socks5://{SOCKS_USER}:{SOCKS_PASSWORD}@127.0.0.1:{self.socks_port}",
             'Invalid SOCKS proxy URL: a raw "#" before an "@" (a "/", "?" or "#" in a user name '
             'or password is written %2F, %3F or %23)'),
            ("proxyHttps", "ftp://proxy.example:21",
             "Invalid HTTPS proxy URL: unsupported proxy scheme 'ftp'"),
        ]
        for key, value, text in cases:
            with self.subTest(key=key):
                err = c.err("set_setting", {"key": key, "value": value})
                self.assertIn(text, err)
                self.assertNotIn("r?t", err)
                self.assertIsNone(c.ok("get_setting", {"key": key}))
        # The token check's own proxy: refused, never sent direct instead.
        err = c.err("validate_hf_token", {"token": "hf_good", "proxyUrl": "127.0.0.1:52o11"})
        self.assertIn("Invalid proxyUrl", err)
        self.assertEqual(self.hub.log(), [])

    def test_a_stored_proxy_that_cannot_be_read_fails_every_request(self):
        os.makedirs(os.path.dirname(self.home.settings_path))
        with open(self.home.settings_path, "w") as f:
            json.dump({"proxy_enabled": True, "proxy_http": "http://127.0.0.1:52o11"}, f)
        c = self.start()
        line = self.listing()
        self.assertIn("the address of the proxy chosen for it cannot be read", line.get("err", ""))
        self.assertEqual(c.ok("validate_hf_token", {"token": "hf_good"})["error"],
                         "connect_failed")
        self.assertEqual(self.hub.log(), [])

    def test_credentials_reach_the_proxy_apart_from_its_address(self):
        self.start()
        socks_forms = [
            f"socks5://{SOCKS_USER}:{SOCKS_PASSWORD_ESCAPED}@127.0.0.1:{self.socks_port}",
            # The last "@" ends the user part: a raw "@" in the password is the password's.
            f"socks5://{SOCKS_USER}:s@c%23r%3Ft@127.0.0.1:{self.socks_port}",
        ]
        self.set_proxies(proxyEnabled="true")
        for form in socks_forms:
            with self.subTest(form=form):
                self.set_proxies(proxySocks=form)
                self.assertIn("ok", self.listing())
                self.assertEqual(self.last_peer(), VIA_SOCKS)
        self.set_proxies(proxyHttp=f"http://{TP_USER}:{TP_PASSWORD}@127.0.0.1:{self.tp_port}")
        self.assertIn("ok", self.listing())
        self.assertEqual(self.last_peer(), VIA_TINYPROXY)
        self.assertIn("tinyproxy", self.hub.log()[-1]["headers"].get("Via", ""))

    def test_a_proxy_refusing_the_credentials_is_named_not_the_hub(self):
        c = self.start()
        self.set_proxies(proxyEnabled="true",
                         proxyHttp=f"http://{TP_USER}:wrong-pw@127.0.0.1:{self.tp_port}")
        refused = f"the proxy {self.tinyproxy} refused the user name and password it was given"
        # tinyproxy answers a wrong password with a 401 of its own (no Via: not forwarded).
        err = self.listing()["err"]
        self.assertIn(refused + " (HTTP 401)", err)
        self.assertNotIn("Repository", err)
        self.assertNotIn("wrong-pw", err)
        self.assertEqual(c.ok("validate_hf_token", {"token": "hf_good"})["error"],
                         "proxy_auth_failed")
        # Through the tunnel of an https address: tinyproxy refuses the CONNECT with 401.
        self.set_proxies(proxyHttps=f"http://{TP_USER}:wrong-pw@127.0.0.1:{self.tp_port}")
        err = c.err("test_mirror_speed", {"mirrorUrl": "https://127.0.0.1:9"})
        self.assertIn(refused + " (HTTP 401)", err)
        # No credentials at all.
        self.set_proxies(proxyHttp=self.tinyproxy)
        self.assertIn(f"the proxy {self.tinyproxy} asks for a user name and password (HTTP 407)",
                      self.listing()["err"])
        # A SOCKS server refusing the user.
        self.set_proxies(proxyHttp="", proxyHttps="",
                         proxySocks=f"socks5://{SOCKS_USER}:nope@127.0.0.1:{self.socks_port}")
        err = self.listing()["err"]
        self.assertIn(f"the proxy {self.socks} refused the user name and password", err)
        self.assertNotIn("nope", err)
        got = c.ok("validate_hf_token",
                   {"token": "hf_good", "proxyUrl": f"socks5://{SOCKS_USER}:nope@127.0.0.1:"
                                                    f"{self.socks_port}"})
        self.assertEqual(got["error"], "proxy_auth_failed")
        self.assertEqual([r for r in self.hub.log() if r["peer"] == "127.0.0.1"], [])

    def test_a_retry_takes_the_proxy_in_use_now(self):
        self.serve("a.bin", 4000)
        self.start()
        self.set_proxies(proxyEnabled="true",
                         proxyHttp=f"http://{TP_USER}:wrong-pw@127.0.0.1:{self.tp_port}")
        [tid] = self.batch([("a.bin", 4000)])
        self.console.wait_for(lambda: self.log_lines("Retrying download after network error"),
                              30, "the first retry")
        # Mended while the transfer waits for its next attempt.
        self.set_proxies(proxyHttp=f"http://{TP_USER}:{TP_PASSWORD}@127.0.0.1:{self.tp_port}")
        self.assertEqual(self.wait_final(tid)["type"], "completed")
        [request] = self.requests()
        self.assertEqual(request["peer"], VIA_TINYPROXY)


if __name__ == "__main__":
    unittest.main()
