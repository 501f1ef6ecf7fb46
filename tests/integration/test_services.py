"""Listing, mirror probe, update check and feedback through the real console against the fake
hub and the fake maker's service."""
import json
import os
import socket
import threading
import time
import unittest
import urllib.request

from brisel import Console, FakeHub, Home

NET, REPO, RATE = "网络错误: ", "仓库未找到: ", "请求被限速: "


def sorted_keys(v):
    """A JSON value as the listing answers it: object keys in ascending order."""
    if isinstance(v, dict):
        return {k: sorted_keys(v[k]) for k in sorted(v)}
    if isinstance(v, list):
        return [sorted_keys(x) for x in v]
    return v


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class RawServer:
    """Accepts connections on loopback, keeps each request line and sends a fixed answer."""

    def __init__(self, answer):
        self.answer = answer
        self.lines = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                self.lines.append(data.split(b"\r\n", 1)[0].decode("latin-1"))
                conn.sendall(self.answer)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()


class ServiceTest(unittest.TestCase):
    scale = None  # BRISEL_TEST_TIME_SCALE of the console

    @classmethod
    def setUpClass(cls):
        cls.hub = FakeHub()
        cls.home = Home()
        env = {"HF_ENDPOINT": cls.hub.url, "BRISEL_SERVICE_URL": cls.hub.url + "/api/v1/public"}
        if cls.scale:
            env["BRISEL_TEST_TIME_SCALE"] = str(cls.scale)
        cls.console = Console(cls.home, env)

    @classmethod
    def tearDownClass(cls):
        cls.console.close()
        cls.hub.stop()
        cls.home.cleanup()

    def setUp(self):
        self.hub.reset()

    def requests(self, prefix):
        return [e for e in self.hub.log() if e["path"].startswith(prefix)]


class Listing(ServiceTest):
    ENTRIES = [
        {"type": "file", "path": "README.md", "size": 10, "oid": "a1"},
        {"type": "directory", "path": "weights", "oid": "d1", "size": 0},
        {"type": "file", "path": ".gitattributes", "size": 5},
        {"type": "file", "path": "weights/.gitattributes", "size": 5},
        {"type": "file", "path": "weights/x.gitattributes", "size": 5},
        {"type": "file", "path": "big.bin", "size": 2**53 - 1, "lfs": {"size": 0}},
        {"type": "file", "path": "weights/model.safetensors", "size": 134, "oid": "b2",
         "lfs": {"size": 5_000_000_000, "oid": "f" * 64, "pointerSize": 134}},
        {"type": "directory", "path": ".gitattributes"},
        {"z": {"b": 1, "a": [{"y": 1, "x": 2}]}, "path": "é/模型.gguf", "type": "file"},
    ]
    # Entries no file row can be made of: no path text, or a size that is no whole number of
    # bytes a file can have (its own or its large-file record's).
    UNFIT = [
        {"path": 7, "type": "file"},
        {"type": "file", "size": 3},
        {"type": "file", "path": "", "size": 3},
        {},
        42,
        {"type": "file", "path": "neg.bin", "size": -5},
        {"type": "file", "path": "half.bin", "size": 1.5},
        {"type": "file", "path": "huge.bin", "size": 2**63},
        {"type": "file", "path": "past.bin", "size": 2**53},
        {"type": "file", "path": "text.bin", "size": "12"},
        {"type": "file", "path": "lfs.bin", "size": 134, "lfs": {"size": -1, "oid": "f"}},
    ]

    def kept(self):
        drop = {1, 2, 3, 7}
        return [sorted_keys(e) for i, e in enumerate(self.ENTRIES) if i not in drop]

    def test_unfit_entries_are_left_out_and_logged(self):
        entries = self.UNFIT[:5] + self.ENTRIES + self.UNFIT[5:]
        self.hub.set(repos={"org/unfit": {"entries": entries, "page_size": 4}})
        home = Home()
        console = Console(home, {"HF_ENDPOINT": self.hub.url, "BRISEL_LOG": "warn"})
        try:
            self.assertEqual(console.ok("fetch_repo_files", {"repoId": "org/unfit"}), self.kept())
        finally:
            console.close()
        with open(home.log_path, encoding="utf-8") as f:
            log = [line for line in f if "Listing entry left out" in line]
        home.cleanup()
        self.assertEqual(len(log), len(self.UNFIT))
        self.assertTrue(any('"path":"neg.bin"' in line and "bad size" in line for line in log))
        self.assertTrue(any("no path" in line for line in log))

    def test_entries_with_a_repeated_key_are_left_out_and_logged(self):
        # Which of two values the hub meant is unknown: the entry is left out whatever its
        # values say.
        repeated = [
            '{"type":"file","path":"a.bin","size":5,"size":99999999999}',
            '{"type":"file","path":"b.bin","path":"c.bin"}',
            '{"type":"file","path":"d.bin","lfs":{"size":1,"oid":"x","size":2}}',
            '{"type":"file","path":"e.bin","type":"directory"}',
            '{"type":"file","path":"f.bin","z":[{"k":1,"k":1}]}',
            '{"type":"file","path":"g.bin","size":1,"si\\u007ae":2}',
        ]
        fit = [{"type": "file", "path": "h.bin", "Size": 1, "size": 2},
               {"type": "file", "path": "i.bin", "size": 3}]
        body = "[" + ",".join(repeated + [json.dumps(e) for e in fit]) + "]"
        self.hub.set(repos={"org/twice": {"body": body}})
        home = Home()
        console = Console(home, {"HF_ENDPOINT": self.hub.url, "BRISEL_LOG": "warn"})
        try:
            self.assertEqual(console.ok("fetch_repo_files", {"repoId": "org/twice"}),
                             [sorted_keys(e) for e in fit])
        finally:
            console.close()
        with open(home.log_path, encoding="utf-8") as f:
            log = [line for line in f if "Listing entry left out" in line]
        home.cleanup()
        self.assertEqual(len(log), len(repeated), log)
        for name in "abdefg":
            self.assertTrue(any(f"{name}.bin" in line and "repeated key" in line
                                for line in log), name)

    def test_pages_filter_and_key_order(self):
        self.hub.set(repos={"org/model": {"entries": self.ENTRIES, "page_size": 3}})
        line = self.console.call("fetch_repo_files", {"repoId": "org/model", "token": "hf_abc"})
        self.assertEqual(line["ok"], self.kept())
        reqs = self.requests("/api/models/org/model/tree/main")
        self.assertEqual([r["path"] for r in reqs],
                         ["/api/models/org/model/tree/main?recursive=true"] +
                         [f"/api/models/org/model/tree/main?recursive=true&cursor={p}"
                          for p in (1, 2)])
        self.assertTrue(all(r["headers"].get("Authorization") == "Bearer hf_abc" for r in reqs))
        # Keys of nested objects come out sorted too, in the console's own text.
        self.assertEqual(list(line["ok"][-1]), ["path", "type", "z"])
        self.assertEqual(list(line["ok"][-1]["z"]["a"][0]), ["x", "y"])

    def test_token_header_rules(self):
        self.hub.set(repos={"o/r": {"entries": []}})
        for args, header in [({}, None), ({"token": None}, None), ({"token": ""}, "Bearer "),
                             ({"token": "t"}, "Bearer t")]:
            self.hub.reset()
            self.hub.set(repos={"o/r": {"entries": []}})
            self.assertEqual(self.console.ok("fetch_repo_files", {"repoId": "o/r", **args}), [])
            self.assertEqual(self.requests("/api/models/")[0]["headers"].get("Authorization"),
                             header, args)

    def test_token_stays_with_the_first_pages_origin(self):
        other = FakeHub(host="127.0.0.2")
        try:
            other.set(repos={"o/r": {"entries": [{"path": "b", "type": "file"}]}})
            self.hub.set(repos={"o/r": {"entries": [{"path": "a", "type": "file"}], "links": [
                f'<{other.url}/api/models/o/r/tree/main?recursive=true>; rel="next"']}})
            got = self.console.ok("fetch_repo_files", {"repoId": "o/r", "token": "secret"})
            self.assertEqual([e["path"] for e in got], ["a", "b"])
            self.assertEqual(self.requests("/api/models/")[0]["headers"].get("Authorization"),
                             "Bearer secret")
            self.assertNotIn("Authorization", other.log()[0]["headers"])
        finally:
            other.stop()

    def test_status_failures(self):
        cases = [(401, REPO + "Repository 'o/r' not found or access denied (HTTP 401)"),
                 (403, REPO + "Repository 'o/r' not found or access denied (HTTP 403)"),
                 (404, REPO + "Repository 'o/r' not found or access denied (HTTP 404)"),
                 (429, RATE + "Rate limited while accessing repository 'o/r'"),
                 (500, NET + "Unexpected HTTP status 500 for repository 'o/r'"),
                 (503, NET + "Unexpected HTTP status 503 for repository 'o/r'"),
                 (302, NET + "Unexpected HTTP status 302 for repository 'o/r'")]
        for status, text in cases:
            self.hub.set(repos={"o/r": {"status": status}})
            self.assertEqual(self.console.err("fetch_repo_files", {"repoId": "o/r"}), text)
        self.assertEqual(self.console.err("fetch_repo_files", {"repoId": "o/unknown"}),
                         REPO + "Repository 'o/unknown' not found or access denied (HTTP 404)")
        # A later page's failure fails the whole listing.
        self.hub.set(repos={"o/r": {"generate": 10, "page_size": 4, "fail_page": 1,
                                    "fail_status": 429}})
        self.assertEqual(self.console.err("fetch_repo_files", {"repoId": "o/r"}),
                         RATE + "Rate limited while accessing repository 'o/r'")
        # A private repository without its token.
        self.hub.set(repos={"o/private": {"entries": [{"path": "a"}], "token": "hf_ok"}})
        self.assertTrue(self.console.err("fetch_repo_files", {"repoId": "o/private"})
                        .endswith("(HTTP 401)"))
        self.assertEqual(self.console.ok("fetch_repo_files",
                                         {"repoId": "o/private", "token": "hf_ok"}),
                         [{"path": "a"}])

    def test_bodies_that_are_no_array(self):
        for body in ['{"error": "x"}', "not json", "", '[{"a": 1}', '[1] [2]', '"text"']:
            self.hub.set(repos={"o/r": {"body": body}})
            err = self.console.err("fetch_repo_files", {"repoId": "o/r"})
            self.assertTrue(err.startswith(NET + "the response body from http://"), err)
            self.assertIn("could not be decoded", err)
        self.hub.set(repos={"o/r": {"body": '{"error": "x"}'}})
        self.assertIn("invalid type: map, expected a sequence",
                      self.console.err("fetch_repo_files", {"repoId": "o/r"}))

    def test_link_rules(self):
        page1 = [{"path": "p1"}]
        cases = [
            # (Link value of the first page, pages expected)
            ('<{origin}/api/models/o/r/tree/main?recursive=true&cursor=1>; rel="next"', 2),
            ('<>; rel="next", <{origin}/api/models/o/r/tree/main?cursor=1>; rel="next"', 2),
            ('<{origin}/x>; rel="prev", <{origin}/api/models/o/r/tree/main?cursor=1>; rel="next"',
             2),
            ('{origin}/api/models/o/r/tree/main?cursor=1; rel="next"', 1),
            ('<{origin}/api/models/o/r/tree/main?cursor=1>; rel=next', 1),
            ('<{origin}/api/models/o/r/tree/main?cursor=1&\u00e9>; rel="next"', 1),
        ]
        for link, pages in cases:
            self.hub.reset()
            self.hub.set(repos={"o/r": {"entries": page1 * 2, "page_size": 1,
                                        "links": [link, None]}})
            got = self.console.ok("fetch_repo_files", {"repoId": "o/r"})
            self.assertEqual(len(got), pages, link)
            self.assertEqual(len(self.requests("/api/models/o/r/")), pages, link)

    def test_mirror_address(self):
        self.hub.set(repos={"o/r": {"entries": [{"path": "a"}]}})
        # Python's HTTP server folds a leading "//", so the request line is read raw here.
        with RawServer(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]") as raw:
            self.assertEqual(self.console.ok("fetch_repo_files",
                                             {"repoId": "o/r", "mirrorUrl": raw.url + "/"}), [])
            self.assertEqual(raw.lines[0],
                             "GET //api/models/o/r/tree/main?recursive=true HTTP/1.1")
        err = self.console.err("fetch_repo_files", {"repoId": "o/r", "mirrorUrl": ""})
        self.assertTrue(err.startswith(NET), err)
        err = self.console.err("fetch_repo_files",
                               {"repoId": "o/r", "mirrorUrl": f"http://127.0.0.1:{closed_port()}"})
        self.assertTrue(err.startswith(NET), err)
        self.assertEqual(self.console.err("fetch_repo_files", {"repoId": "o/r", "mirrorUrl": 5}),
                         "invalid args `mirrorUrl` for command `fetch_repo_files`: "
                         "invalid type: integer `5`, expected a string")

    def test_page_chain_without_end_is_bounded(self):
        self.hub.set(repos={"o/loop": {"entries": [{"path": "a"}], "loop": True}})
        err = self.console.err("fetch_repo_files", {"repoId": "o/loop"})
        self.assertTrue(err.startswith(NET + "Listing of repository 'o/loop' stopped: the hub "
                                       "named page "), err)
        self.assertEqual(len(self.requests("/api/models/o/loop/")), 2)

        self.hub.set(repos={"o/endless": {"entries": [], "endless": True}})
        err = self.console.err("fetch_repo_files", {"repoId": "o/endless"}, timeout=300)
        self.assertEqual(err, NET + "Listing of repository 'o/endless' stopped after 10000 "
                         "pages: the hub keeps naming a next page")
        self.assertEqual(len(self.requests("/api/models/o/endless/")), 10000)


class Probe(ServiceTest):
    def test_root_address_and_latency(self):
        for suffix in ["", "/", "///"]:
            ms = self.console.ok("test_mirror_speed", {"mirrorUrl": self.hub.url + suffix})
            self.assertIsInstance(ms, int)
            self.assertGreaterEqual(ms, 0)
        reqs = self.hub.log()
        self.assertEqual([(r["method"], r["path"]) for r in reqs], [("HEAD", "/")] * 3)
        self.assertNotIn("Authorization", reqs[0]["headers"])
        self.hub.set(root={"delay": 0.3})
        self.assertGreaterEqual(self.console.ok("test_mirror_speed", {"mirrorUrl": self.hub.url}),
                                300)

    def test_failures(self):
        self.hub.set(root={"status": 403})
        self.assertEqual(self.console.err("test_mirror_speed", {"mirrorUrl": self.hub.url}),
                         "HTTP 403")
        for url in ["", f"http://127.0.0.1:{closed_port()}"]:
            err = self.console.err("test_mirror_speed", {"mirrorUrl": url})
            self.assertTrue(err.startswith("Connection failed: "), err)


class UpdateCheck(ServiceTest):
    def test_request(self):
        info = self.console.ok("check_for_update", {"currentVersion": "0.1.0"})
        self.assertEqual(list(info), ["has_update", "latest_version", "download_url",
                                      "release_notes", "is_required", "file_size", "checksum"])
        self.assertEqual(info, {"has_update": False, "latest_version": None, "download_url": None,
                                "release_notes": None, "is_required": False, "file_size": None,
                                "checksum": None})
        self.console.ok("check_for_update", {"currentVersion": ""})
        self.console.ok("check_for_update", {"currentVersion": "1.0 beta/é"})
        reqs = self.requests("/api/v1/public/check-update")
        arch = os.uname().machine
        self.assertEqual([r["path"] for r in reqs], [
            f"/api/v1/public/check-update?app_name=brisel&platform=linux&arch={arch}"
            f"&current_version={v}" for v in ["0.1.0", "", "1.0%20beta%2F%C3%A9"]])
        self.assertNotIn("Authorization", reqs[0]["headers"])
        self.assertEqual(reqs[0]["headers"]["User-Agent"], "kelvorn-brisel/0.1.0")

    def test_replies(self):
        full = {"has_update": True, "latest_version": "0.2.0", "download_url": "https://x/y",
                "release_notes": "notes", "is_required": False, "file_size": -1,
                "checksum": "abc"}
        ok_cases = [
            ({"json": {"success": True, "data": dict(full, channel="beta")}}, full),
            ({"raw": '[true, [true, "0.2.0", "https://x/y", "notes", false, -1, "abc"]]'}, full),
        ]
        for reply, want in ok_cases:
            self.hub.set(update=reply)
            self.assertEqual(self.console.ok("check_for_update", {"currentVersion": "0.1.0"}),
                             want)
        err_cases = [
            ({"json": {"success": False, "data": full}}, "API returned error"),
            ({"json": {"success": True, "data": {"has_update": False}}}, "Parse error: "),
            ({"json": {"success": False, "data": None}}, "API returned error"),
            ({"json": {"success": True, "data": dict(full, file_size=1.5)}}, "Parse error: "),
            ({"raw": "<html>"}, "Parse error: "),
            ({"status": 404, "json": {"success": True, "data": full}}, "Server error: HTTP 404"),
            ({"status": 503}, "Server error: HTTP 503"),
        ]
        for reply, text in err_cases:
            self.hub.set(update=reply)
            err = self.console.err("check_for_update", {"currentVersion": "0.1.0"})
            if text.endswith(": "):
                self.assertTrue(err.startswith(text), (reply, err))
            else:
                self.assertEqual(err, text, reply)


class Feedback(ServiceTest):
    ARGS = {"title": "T", "content": "C", "version": "0.1.0", "platform": "Linux x86_64"}

    def received(self):
        with urllib.request.urlopen(f"{self.hub.url}/__service/received?headers=1") as r:
            return json.loads(r.read())

    def test_body(self):
        c = self.console
        for email in [None, ""]:
            self.assertEqual(c.ok("submit_feedback", dict(self.ARGS, email=email)),
                             {"success": True, "message": "Thanks"})
        c.ok("submit_feedback", self.ARGS)
        c.ok("submit_feedback", dict(self.ARGS, email=" ", title='q"b\\s\nl', content="é中"))
        got = self.received()
        plain = ('{"app_name":"brisel","description":"C","platform":"Linux x86_64","title":"T",'
                 '"version":"0.1.0"}')
        self.assertEqual([g["body"] for g in got[:3]], [plain] * 3)
        self.assertEqual(got[3]["body"],
                         '{"app_name":"brisel","description":"é中","email":" ",'
                         '"platform":"Linux x86_64","title":"q\\"b\\\\s\\nl","version":"0.1.0"}')
        self.assertEqual(json.loads(got[3]["body"])["title"], 'q"b\\s\nl')
        self.assertTrue(all(g["content_type"] == "application/json" for g in got))
        self.assertNotIn("Authorization", self.requests("/api/v1/public/feedback")[0]["headers"])

    def test_replies(self):
        cases = [
            ({"json": {"success": True, "data": None}}, "Feedback submitted"),
            ({"json": {"success": True, "data": {}}}, "Feedback submitted"),
            ({"json": {"success": True, "data": {"message": 42}}}, "Feedback submitted"),
            ({"json": {"success": True, "data": {"message": ""}}}, ""),
        ]
        for reply, message in cases:
            self.hub.set(feedback=reply)
            self.assertEqual(self.console.ok("submit_feedback", self.ARGS),
                             {"success": True, "message": message})
        errors = [
            ({"status": 500, "raw": "Internal error"}, "Server error (HTTP 500): Internal error"),
            ({"status": 400, "raw": ""}, "Server error (HTTP 400): "),
            ({"status": 502, "raw": "bad \udcff"}, "Server error (HTTP 502): bad \ufffd"),
            ({"json": {"success": True}}, "Parse error: "),
            ({"json": {"success": False, "data": None}}, "API returned error"),
        ]
        for reply, text in errors:
            self.hub.set(feedback=reply)
            err = self.console.err("submit_feedback", self.ARGS)
            if text == "Parse error: ":
                self.assertTrue(err.startswith(text), err)
            else:
                self.assertEqual(err, text)

    def test_unreachable_service(self):
        home = Home()
        try:
            c = Console(home, {"BRISEL_SERVICE_URL": f"http://127.0.0.1:{closed_port()}/api/v1/public"})
            try:
                self.assertTrue(c.err("submit_feedback", self.ARGS).startswith("Network error: "))
                self.assertTrue(c.err("check_for_update", {"currentVersion": "0.1.0"})
                                .startswith("Network error: "))
            finally:
                c.close()
        finally:
            home.cleanup()


class TimeBounds(ServiceTest):
    """A server that accepts and never answers: every request has a bound (scaled down)."""
    scale = 0.02  # listing page 2.4 s, probe 0.3 s, service 0.6 s

    def test_stalled_listing_probe_and_service(self):
        self.hub.set(repos={"o/stall": {"stall": 30}, "o/slow": {
            "entries": [{"path": "x" * 200}] * 5, "trickle": [1, 2]}},
            root={"delay": 30}, update={"stall": 30}, feedback={"stall": 30})
        started = time.time()
        ids = [self.console.request("fetch_repo_files", {"repoId": "o/stall"}),
               self.console.request("fetch_repo_files", {"repoId": "o/slow"}),
               self.console.request("test_mirror_speed", {"mirrorUrl": self.hub.url}),
               self.console.request("check_for_update", {"currentVersion": "0.1.0"}),
               self.console.request("submit_feedback", Feedback.ARGS)]
        answers = [self.console.answer(i, timeout=20)["err"] for i in ids]
        self.assertLess(time.time() - started, 15)
        self.assertTrue(answers[0].startswith(NET + "Repository listing timed out: "), answers[0])
        self.assertTrue(answers[1].startswith(NET + "Repository listing timed out: "), answers[1])
        self.assertTrue(answers[2].startswith("Connection failed: "), answers[2])
        self.assertIn("timed out", answers[2])
        self.assertTrue(answers[3].startswith("Network error: "), answers[3])
        self.assertTrue(answers[4].startswith("Network error: "), answers[4])


if __name__ == "__main__":
    unittest.main()


class CutOffBodies(unittest.TestCase):
    """The status decides before the body: a body that breaks off must not hide it."""

    def test_status_wins_over_a_broken_body(self):
        def cut(status):
            return f"HTTP/1.1 {status}\r\nContent-Length: 500\r\n\r\nabc".encode()

        cases = [
            ("check_for_update", {"currentVersion": "0.1.0"}, cut("503 Busy"),
             lambda e: e == "Server error: HTTP 503"),
            ("check_for_update", {"currentVersion": "0.1.0"}, cut("200 OK"),
             lambda e: e.startswith("Parse error: ")),
            ("submit_feedback", {"title": "t", "content": "c", "version": "1", "platform": "p"},
             cut("500 Oops"), lambda e: e == "Server error (HTTP 500): "),
            ("fetch_repo_files", {"repoId": "o/r"}, cut("404 Not Found"),
             lambda e: e == "仓库未找到: Repository 'o/r' not found or access denied (HTTP 404)"),
        ]
        for cmd, args, answer, check in cases:
            with self.subTest(cmd=cmd, answer=answer[:20]), RawServer(answer) as raw:
                home = Home()
                console = Console(home, {"HF_ENDPOINT": raw.url,
                                         "BRISEL_SERVICE_URL": raw.url + "/api/v1/public"})
                try:
                    err = console.err(cmd, args)
                    self.assertTrue(check(err), err)
                finally:
                    console.close()
                    home.cleanup()
