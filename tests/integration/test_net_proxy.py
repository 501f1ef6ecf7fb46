"""The HTTP client layer through real proxies: tinyproxy (HTTP) and microsocks (SOCKS5).

Each proxy binds its outgoing connections to an address of its own (tinyproxy 127.0.0.3,
microsocks 127.0.0.2), so the origin servers can tell from the peer address which way a
request came; a direct connection arrives from 127.0.0.1. The client is driven through
build/bin/brisel-net-probe.
"""

import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BIN = os.environ.get("BRISEL_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
PROBE = os.path.join(BIN, "brisel-net-probe")
VIA_TINYPROXY = "127.0.0.3"
VIA_SOCKS = "127.0.0.2"
DIRECT = "127.0.0.1"
PROXY_VARS = ("http_proxy", "https_proxy", "all_proxy", "no_proxy")


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_listening(host, port, proc, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{proc.args} ended with {proc.returncode}")
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {host}:{port}")


class Origin:
    """An HTTP server on one loopback address that records who asked for what."""

    def __init__(self, host):
        self.seen = []
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                entry = {"path": self.path, "peer": self.client_address[0],
                         "via": self.headers.get("Via", ""), "at": time.monotonic()}
                origin.seen.append(entry)
                if self.path.startswith("/slow"):
                    chunks = [b"%04d" % i * 256 for i in range(15)]
                    self.send_response(200)
                    self.send_header("Content-Length", str(sum(map(len, chunks))))
                    self.end_headers()
                    for i, c in enumerate(chunks):
                        if i:
                            time.sleep(0.1)
                        self.wfile.write(c)
                        self.wfile.flush()
                    entry["ended"] = time.monotonic()
                    return
                body = ("hello " + self.path).encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://{host}:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def peer_of(self, path):
        hits = [s for s in self.seen if s["path"] == path]
        return hits[-1] if hits else None

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class TlsListener:
    """Accepts TCP connections, records their peers and closes them: enough to see which way
    an https request was sent (its TLS handshake then fails, which is expected here)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.peers = []
        self.base = f"https://127.0.0.1:{self.sock.getsockname()[1]}"
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, addr = self.sock.accept()
            except OSError:
                return
            self.peers.append(addr[0])
            conn.close()

    def close(self):
        self.sock.close()


class NetProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("tinyproxy", "microsocks"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed")
        cls.tmp = tempfile.mkdtemp(prefix="brisel-net-")
        cls.procs = []
        cls.logs = []
        try:
            cls._start_all()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _start_all(cls):
        cls.a = Origin("127.0.0.1")
        cls.b = Origin("127.0.0.5")
        cls.tls = TlsListener()

        tp_port = free_port()
        conf = os.path.join(cls.tmp, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write(f"Port {tp_port}\nListen 127.0.0.1\nBind {VIA_TINYPROXY}\nTimeout 30\n"
                    f"Allow 127.0.0.1\nMaxClients 50\nLogLevel Warning\n"
                    f"PidFile \"{cls.tmp}/tinyproxy.pid\"\n")
        cls._start(["timeout", "600", "tinyproxy", "-d", "-c", conf], tp_port)
        cls.tinyproxy = f"http://127.0.0.1:{tp_port}"

        socks_port = free_port()
        cls._start(["timeout", "600", "microsocks", "-i", "127.0.0.1", "-p", str(socks_port),
                    "-b", VIA_SOCKS], socks_port)
        cls.socks = f"socks5://127.0.0.1:{socks_port}"

    @classmethod
    def _start(cls, args, port):
        log = open(os.path.join(cls.tmp, os.path.basename(args[2]) + ".log"), "wb")
        cls.logs.append(log)
        proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT)
        cls.procs.append(proc)
        wait_listening("127.0.0.1", port, proc)

    @classmethod
    def tearDownClass(cls):
        for p in cls.procs:
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        for log in cls.logs:
            log.close()
        for name in ("a", "b", "tls"):
            if hasattr(cls, name):
                getattr(cls, name).close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def probe(self, config, env=None):
        clean = {k: v for k, v in os.environ.items() if k.lower() not in PROXY_VARS}
        clean.update(env or {})
        run = subprocess.run([PROBE, json.dumps(config)], env=clean, capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout)

    def fetch(self, origin, tag, config=None, env=None):
        """Sends one GET to `origin` and answers the peer address the origin saw."""
        path = f"/{tag}"
        out = self.probe(dict(config or {}, requests=[origin.base + path]), env)
        self.assertEqual(out["results"][0].get("body"), "hello " + path, out)
        return origin.peer_of(path)

    def test_configured_proxies_carry_requests_by_scheme(self):
        config = {"proxies": [{"scope": "http", "url": self.tinyproxy},
                              {"scope": "all", "url": self.socks}]}
        seen = self.fetch(self.a, "scheme-http", config)
        self.assertEqual(seen["peer"], VIA_TINYPROXY)
        self.assertIn("tinyproxy", seen["via"])
        # An https address is not the HTTP proxy's: the SOCKS proxy takes it.
        before = len(self.tls.peers)
        out = self.probe(dict(config, requests=[self.tls.base + "/x"]))
        self.assertIn("error", out["results"][0])
        self.assertEqual(self.tls.peers[before:], [VIA_SOCKS])
        # With an HTTPS proxy first, the tunnel goes through tinyproxy.
        before = len(self.tls.peers)
        self.probe({"proxies": [{"scope": "https", "url": self.tinyproxy},
                                {"scope": "all", "url": self.socks}],
                    "requests": [self.tls.base + "/y"]})
        self.assertEqual(self.tls.peers[before:], [VIA_TINYPROXY])
        # socks5h: the proxy resolves the name.
        seen = self.fetch(self.a, "socks5h", {"proxies": [
            {"scope": "all", "url": self.socks.replace("socks5://", "socks5h://")}]})
        self.assertEqual(seen["peer"], VIA_SOCKS)

    def test_no_proxy_exclusions_go_direct(self):
        config = {"proxies": [{"scope": "all", "url": self.tinyproxy,
                               "no_proxy": "example.invalid, 127.0.0.5"}]}
        self.assertEqual(self.fetch(self.a, "excl-a", config)["peer"], VIA_TINYPROXY)
        seen = self.fetch(self.b, "excl-b", config)
        self.assertEqual(seen["peer"], DIRECT)
        self.assertEqual(seen["via"], "")
        # Excluded from the first proxy only: the next one in order serves it.
        config["proxies"].append({"scope": "all", "url": self.socks})
        self.assertEqual(self.fetch(self.b, "excl-next", config)["peer"], VIA_SOCKS)

    def test_environment_variables_in_either_case(self):
        cases = [
            ("upper-http", {"HTTP_PROXY": self.tinyproxy}, self.a, VIA_TINYPROXY),
            ("lower-wins", {"HTTP_PROXY": self.tinyproxy, "http_proxy": self.socks}, self.a,
             VIA_SOCKS),
            ("upper-all", {"ALL_PROXY": self.socks, "NO_PROXY": "127.0.0.5"}, self.a, VIA_SOCKS),
            ("upper-no-proxy", {"ALL_PROXY": self.socks, "NO_PROXY": "127.0.0.5"}, self.b, DIRECT),
            ("lower-no-proxy", {"HTTP_PROXY": self.tinyproxy, "no_proxy": "127.0.0.0/8"}, self.a,
             DIRECT),
        ]
        for tag, env, origin, expected in cases:
            with self.subTest(tag):
                self.assertEqual(self.fetch(origin, tag, env=env)["peer"], expected)

    def test_configured_proxies_switch_the_environment_off(self):
        env = {"HTTP_PROXY": self.tinyproxy, "http_proxy": self.tinyproxy, "NO_PROXY": "*"}
        seen = self.fetch(self.a, "env-off-socks", {"proxies": [{"scope": "all", "url": self.socks}]},
                          env)
        self.assertEqual(seen["peer"], VIA_SOCKS)
        # A list that serves only https leaves http requests direct, not to the environment.
        seen = self.fetch(self.a, "env-off-direct",
                          {"proxies": [{"scope": "https", "url": self.socks}]}, env)
        self.assertEqual(seen["peer"], DIRECT)

    def test_replacing_the_client_does_not_disturb_a_request_in_flight(self):
        out = self.probe({
            "proxies": [{"scope": "all", "url": self.tinyproxy}],
            "swap": {"slow": self.a.base + "/slow-swap", "fast": self.a.base + "/fast-swap",
                     "proxies_after": [{"scope": "all", "url": self.socks}]},
        })
        self.assertEqual(out["fast"].get("body"), "hello /fast-swap", out)
        expected = b"".join(b"%04d" % i * 256 for i in range(15)).decode()
        self.assertEqual(out["slow"].get("body"), expected, out)
        self.assertEqual(self.a.peer_of("/slow-swap")["peer"], VIA_TINYPROXY)
        self.assertEqual(self.a.peer_of("/fast-swap")["peer"], VIA_SOCKS)
        # The replacement's request came while the first one was still streaming.
        slow, fast = self.a.peer_of("/slow-swap"), self.a.peer_of("/fast-swap")
        for _ in range(1500):  # the server thread notes the end just after its last write
            if "ended" in slow:
                break
            time.sleep(0.02)
        self.assertLess(slow["at"], fast["at"])
        self.assertLess(fast["at"], slow["ended"])


if __name__ == "__main__":
    unittest.main()
