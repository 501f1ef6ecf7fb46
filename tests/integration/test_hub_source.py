"""The hub in use: with HF_ENDPOINT set, every way a command names "the hub" (no source, the
public hub's address with or without a final "/") reaches the configured hub, and its token
never reaches another host. Two test hubs on loopback: the configured one, and "the other host"
(a same-named public repository), which must see no request unless sent there, and no token."""
import unittest

from brisel import Console, FakeHub, Home

REPO = "owner/model"
PUBLIC = "https://huggingface.co"
TOKEN = "hf_private_one"
# Any https request (the public hub) meets a closed port on loopback instead of the network.
NO_NETWORK = {"HTTPS_PROXY": "http://127.0.0.1:9", "https_proxy": "http://127.0.0.1:9"}


class HubInUse(unittest.TestCase):
    def setUp(self):
        self.hub = FakeHub()
        self.addCleanup(self.hub.stop)
        self.other = FakeHub(host="127.0.0.2")
        self.addCleanup(self.other.stop)
        self.hub.set(repos={REPO: {"entries": [{"type": "file", "path": "private.bin"}],
                                   "token": TOKEN}},
                     whoami={"tokens": {TOKEN: {"name": "private-user"}}})
        self.other.set(repos={REPO: {"entries": [{"type": "file", "path": "public.bin"}]}})
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        # Given with a final "/": the hub in use is named without it.
        self.console = Console(self.home, {"HF_ENDPOINT": self.hub.url + "/", **NO_NETWORK})
        self.addCleanup(self.console.close)

    def paths(self, hub):
        return [(r["method"], r["path"].split("?")[0], r["headers"].get("Authorization"))
                for r in hub.log()]

    def test_every_name_of_the_hub_reaches_the_configured_one(self):
        c = self.console
        self.assertEqual(c.ok("get_setting", {"key": "hubUrl"}), self.hub.url)
        tree = f"/api/models/{REPO}/tree/main"
        for mirror in (None, PUBLIC, PUBLIC + "/", PUBLIC + "//"):
            with self.subTest(mirror=mirror):
                args = {"repoId": REPO, "token": TOKEN}
                if mirror is not None:
                    args["mirrorUrl"] = mirror
                self.assertEqual(c.ok("fetch_repo_files", args),
                                 [{"type": "file", "path": "private.bin"}])
                self.assertEqual(self.paths(self.hub)[-1], ("GET", tree, f"Bearer {TOKEN}"))
        # The official entry's probe measures the hub in use; the token check asks it.
        for mirror in (PUBLIC, PUBLIC + "/"):
            self.assertIsInstance(c.ok("test_mirror_speed", {"mirrorUrl": mirror}), int)
            self.assertEqual(self.paths(self.hub)[-1], ("HEAD", "/", None))
        check = c.ok("validate_hf_token", {"token": TOKEN})
        self.assertEqual((check["valid"], check["username"]), (True, "private-user"))
        self.assertEqual(self.paths(self.hub)[-1], ("GET", "/api/whoami-v2", f"Bearer {TOKEN}"))
        self.assertEqual(self.other.log(), [])

    def test_a_listing_sent_elsewhere_takes_no_token_along(self):
        # A redirect and a next page naming the other host: the other host's answer is used as
        # the client follows it, but the token stays with the hub it was given for.
        other_page = f'<{self.other.url}/api/models/{REPO}/tree/main?recursive=true>; rel="next"'
        cases = [
            ("redirect", {"redirect": self.other.url}, ["public.bin"]),
            ("next page", {"links": [other_page]}, ["private.bin", "public.bin"]),
        ]
        for name, spec, paths in cases:
            with self.subTest(name):
                self.hub.reset()
                self.other.reset()
                self.other.set(repos={REPO: {"entries": [{"type": "file", "path": "public.bin"}]}})
                self.hub.set(repos={REPO: {"entries": [{"type": "file", "path": "private.bin"}],
                                           **spec}})
                got = self.console.ok("fetch_repo_files",
                                      {"repoId": REPO, "mirrorUrl": PUBLIC, "token": TOKEN})
                self.assertEqual([e["path"] for e in got], paths)
                self.assertEqual(self.paths(self.hub)[0][2], f"Bearer {TOKEN}")
                self.assertEqual([a for _, _, a in self.paths(self.other)], [None])


if __name__ == "__main__":
    unittest.main()
