"""The hub token check through the real console: the fake hub's /api/whoami-v2, the settings
file it writes, its own clients, and a real SOCKS5 proxy (microsocks) on loopback."""
import json
import shutil
import socket
import subprocess
import threading
import time
import unittest
import urllib.request

from brisel import Console, FakeHub, Home


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def answer(valid, username=None, email=None, error=None):
    return {"valid": valid, "username": username, "email": email, "error": error, "scopes": []}


class Microsocks:
    """microsocks on a free loopback port; outgoing connections leave from `bind`."""

    def __init__(self, bind="127.0.0.3"):
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["timeout", "300", "microsocks", "-i", "127.0.0.1", "-p", str(self.port), "-b", bind],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.5).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("microsocks did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Silent:
    """Accepts connections and never answers (a proxy or hub that hangs)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.conns.append(self.sock.accept()[0])
            except OSError:
                return

    def stop(self):
        self.sock.close()
        for c in self.conns:
            c.close()


class TokenCheck(unittest.TestCase):
    TOKENS = {
        "hf_good": {"fullname": "Ann Example", "name": "ann", "email": "ann@example.org"},
        "hf_nullfull": {"fullname": None, "name": "bob", "email": 7},
        "hf_emptyname": {"name": "", "username": "x"},
        "hf_list": ["not", "an", "object"],
    }

    @classmethod
    def setUpClass(cls):
        cls.hub = FakeHub()

    @classmethod
    def tearDownClass(cls):
        cls.hub.stop()

    def setUp(self):
        self.hub.reset()
        self.hub.set(whoami={"tokens": self.TOKENS})
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.console = self.start()

    def start(self, **env):
        c = Console(self.home, {"HF_ENDPOINT": self.hub.url, **env})
        self.addCleanup(c.close)
        return c

    def settings(self):
        with open(self.home.settings_path) as f:
            return json.load(f)

    def whoami_requests(self):
        return [e for e in self.hub.log() if e["path"] == "/api/whoami-v2"]

    def peers(self):
        with urllib.request.urlopen(f"{self.hub.url}/__api/whoami-peers") as r:
            return json.loads(r.read())

    def check(self, token, **args):
        return self.console.ok("validate_hf_token", {"token": token, **args})

    def test_valid_token_records_the_account_but_not_the_token(self):
        c = self.console
        c.ok("set_setting", {"key": "hfToken", "value": "hf_stored"})
        before = int(time.time())
        self.assertEqual(self.check("  hf_good\t\n"),
                         answer(True, "Ann Example", "ann@example.org"))
        req = self.whoami_requests()[0]
        self.assertEqual(req["headers"]["Authorization"], "Bearer hf_good")
        self.assertEqual(req["headers"]["User-Agent"], "Kelvorn-Brisel/1.0")  # the fallback
        s = self.settings()
        self.assertEqual((s["hf_account_username"], s["hf_account_email"]),
                         ("Ann Example", "ann@example.org"))
        self.assertGreaterEqual(s["hf_account_verified_at"], before)
        self.assertEqual(c.ok("get_setting", {"key": "hfToken"}), "hf_stored")

    def test_answer_fields(self):
        cases = [("hf_nullfull", answer(True)),  # a present null "fullname" decides
                 ("hf_emptyname", answer(True, "")),
                 ("hf_list", answer(True))]
        for token, want in cases:
            self.assertEqual(self.check(token), want, token)
        self.assertEqual(self.settings()["hf_account_username"], None)

    def test_failures_keep_the_stored_account(self):
        self.check("hf_good")
        stored = self.settings()
        self.assertEqual(self.check("hf_wrong"), answer(False, error="invalid_token"))
        for status, code in [(403, "invalid_token"), (404, "http_404"), (204, "http_204"),
                             (500, "http_500"), (302, "http_302")]:
            self.hub.set(whoami={"status": status})
            self.assertEqual(self.check("hf_good"), answer(False, error=code), status)
        self.assertEqual(self.settings(), stored)

        self.hub.reset()
        for blank in ["", "   ", "\u3000\t"]:
            self.assertEqual(self.check(blank), answer(False, error="empty_token"))
        self.assertEqual(self.whoami_requests(), [])

    def test_body_that_is_not_json_still_validates(self):
        self.check("hf_good")
        self.hub.set(whoami={"tokens": {"hf_good": {}}, "raw": "<html>welcome</html>"})
        self.assertEqual(self.check("hf_good"), answer(True))
        s = self.settings()
        self.assertIsNone(s["hf_account_username"])
        self.assertIsNone(s["hf_account_email"])
        self.assertIsNotNone(s["hf_account_verified_at"])

    def test_connect_failed_and_timeout(self):
        c = self.start(HF_ENDPOINT=f"http://127.0.0.1:{free_port()}")
        self.assertEqual(c.ok("validate_hf_token", {"token": "hf_good"}),
                         answer(False, error="connect_failed"))
        # A hub that accepts and never answers: the 20 s bound (scaled down) gives "timeout".
        silent = Silent()
        self.addCleanup(silent.stop)
        c = self.start(HF_ENDPOINT=f"http://127.0.0.1:{silent.port}",
                       BRISEL_TEST_TIME_SCALE="0.05")
        started = time.time()
        self.assertEqual(c.ok("validate_hf_token", {"token": "hf_good"}, timeout=30),
                         answer(False, error="timeout"))
        self.assertLess(time.time() - started, 10)

    def test_through_socks5_proxy(self):
        socks = Microsocks(bind="127.0.0.3")
        self.addCleanup(socks.stop)
        # A host and port without a scheme is taken as socks5://, for this check only.
        for proxy in [f"127.0.0.1:{socks.port}", f" socks5://127.0.0.1:{socks.port} ",
                      f"socks5h://127.0.0.1:{socks.port}"]:
            self.assertEqual(self.check("hf_good", proxyUrl=proxy),
                             answer(True, "Ann Example", "ann@example.org"), proxy)
        self.assertEqual(self.peers(), ["127.0.0.3"] * 3)
        self.assertEqual(self.whoami_requests()[0]["headers"]["User-Agent"],
                         "kelvorn-brisel/0.1.0")
        self.assertIsNone(self.settings()["proxy_socks"])

        # Blank, null or missing proxyUrl: no proxy (the stored proxies are off).
        for args in [{"proxyUrl": "  "}, {"proxyUrl": None}, {}]:
            self.assertTrue(self.check("hf_good", **args)["valid"])
        self.assertEqual(self.peers()[3:], ["127.0.0.1"] * 3)

        # Stored proxy settings, when enabled, serve the check as they serve the shared client.
        self.console.ok("set_setting", {"key": "proxySocks", "value": f"127.0.0.1:{socks.port}"})
        self.console.ok("set_setting", {"key": "proxyEnabled", "value": "true"})
        self.assertTrue(self.check("hf_good")["valid"])
        self.assertEqual(self.peers()[-1], "127.0.0.3")

        # A dead proxy: no connection.
        self.assertEqual(self.check("hf_good", proxyUrl=f"127.0.0.1:{free_port()}"),
                         answer(False, error="connect_failed"))

    def test_proxy_that_never_answers_is_bounded(self):
        silent = Silent()
        self.addCleanup(silent.stop)
        c = self.start(BRISEL_TEST_TIME_SCALE="0.05")
        started = time.time()
        got = c.ok("validate_hf_token",
                   {"token": "hf_good", "proxyUrl": f"socks5://127.0.0.1:{silent.port}"},
                   timeout=30)
        self.assertEqual(got, answer(False, error="timeout"))
        self.assertLess(time.time() - started, 10)


if __name__ == "__main__":
    if not shutil.which("microsocks"):
        raise SystemExit("microsocks is needed (scripts/setup-deps installs it)")
    unittest.main()
