"""What a transfer takes from the server as it stands: the version of a file that changes while
it is paused, the names the hub lists however a URL would read them, and addresses with a
password in the texts a failure writes."""
import json
import os
import unittest

from download_support import DownloadCase, sha256_file

SIZE = 1_000_000
HELD = 400_000


class FileVersionTest(DownloadCase):
    def setUp(self):
        super().setUp()
        # The console's download folder when the settings name none: a restart recovers it.
        self.save = os.path.join(self.home.config, "com.kelvorn.brisel", "downloads")

    def side_file(self, task_id):
        with open(os.path.join(self.save, f"{task_id}.part.meta"), encoding="utf-8") as f:
            return json.load(f)

    def paused_at_held(self, name, validator):
        """A download without a digest, paused with up to HELD bytes of the first version;
        answers its id and the bytes it holds."""
        self.serve(name, SIZE, validator=validator)
        self.faults({"kind": "stall", "at": HELD, "until": "go", "times": 1})
        [task_id] = self.batch([(name, SIZE)])
        self.wait_stall_reached()
        self.wait_part_size(task_id, 1)
        self.console.ok("pause_download", {"taskId": task_id})
        # The command's own event comes first; the transfer's names what it holds (the bytes
        # that came with the pause are not counted).
        c = self.console
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(task_id)) >= 2, 30,
                   "paused by the transfer")
        held = [e for e in c.events_for(task_id) if e["type"] == "paused"][-1]["downloaded"]
        self.assertGreater(held, 0)
        self.hub.set(go=True)
        return task_id, held

    def test_a_file_changed_on_the_server_never_completes_as_a_mix(self):
        first_if_range = {"etag": '"', "both": '"', "last-modified": "GMT", "weak": 'W/"'}
        # At the resume the server honours If-Range (None), ignores it ("ignore"), or a cache in
        # between answers the range from the current bytes without the headers listed.
        no_tag, no_date = ["ETag"], ["Last-Modified"]
        cases = [
            # label, validator, replaced, restart between, at the resume, asked again whole
            ("etag, replaced", "etag", True, False, None, False),
            ("last-modified, replaced", "last-modified", True, False, None, False),
            ("both, replaced: the ETag is sent", "both", True, False, None, False),
            ("etag, unchanged: the rest only", "etag", False, False, None, False),
            ("last-modified, unchanged: the rest only", "last-modified", False, False, None,
             False),
            ("etag, replaced, across a restart", "etag", True, True, None, False),
            ("etag, replaced, If-Range ignored", "etag", True, False, "ignore", True),
            # A 206 that does not name the version kept is not taken as its rest.
            ("etag, replaced, a 206 without ETag", "etag", True, False, no_tag, True),
            ("etag, replaced, a 206 without ETag, across a restart", "etag", True, True, no_tag,
             True),
            ("both, replaced, a 206 with only its new Last-Modified", "both", True, False, no_tag,
             True),
            ("both, replaced, a 206 with only its new Last-Modified, across a restart", "both",
             True, True, no_tag, True),
            ("both, replaced, a 206 naming nothing", "both", True, False, no_tag + no_date, True),
            ("etag, unchanged, a 206 without ETag", "etag", False, False, no_tag, True),
            ("last-modified, replaced, a 206 without it, across a restart", "last-modified", True,
             True, no_date, True),
            # A weak tag is never sent as If-Range; the 206's own tag tells the versions apart.
            ("weak etag, replaced", "weak", True, False, None, True),
            ("weak etag, replaced, across a restart", "weak", True, True, None, True),
            ("weak etag, unchanged: the rest only", "weak", False, False, None, False),
            ("weak etag, replaced, a 206 without ETag", "weak", True, False, no_tag, True),
            ("no validator: the rest, as before", None, False, False, None, False),
        ]
        self.start_console()
        for k, (label, validator, replaced, restart, at_resume, again) in enumerate(cases):
            with self.subTest(label):
                self.hub.reset()
                self.files = {}
                name = f"v{k}.bin"
                task_id, held = self.paused_at_held(name, validator)
                kept = self.side_file(task_id).get("validator")
                if validator:
                    self.assertIn(first_if_range[validator], kept)
                else:
                    self.assertIsNone(kept)
                if restart:
                    self.console.close()
                    self.start_console()
                    self.assertEqual(self.task(task_id)["status"], "Paused")
                version = "v2" if replaced else None
                self.serve(name, SIZE, validator=validator, version=version)
                if at_resume == "ignore":
                    self.faults({"kind": "ignore_if_range"})
                elif at_resume is not None:
                    self.faults({"kind": "stale_range", "omit": at_resume, "when": "range"})
                else:
                    self.faults()
                before = len(self.requests())
                self.console.ok("resume_download", {"taskId": task_id})
                self.assertEqual(self.wait_final(task_id)["type"], "completed")
                with open(os.path.join(self.save, name), "rb") as f:
                    self.assertEqual(f.read(), self.content(name, SIZE, version))
                sent = [r["headers"] for r in self.requests()[before:]]
                self.assertEqual(sent[0].get("Range"), f"bytes={held}-")
                self.assertEqual(sent[0].get("If-Range"),
                                 None if validator == "weak" else kept)
                if again:
                    # The 206 did not name the version held: the file is asked for again, whole.
                    self.assertEqual(len(sent), 2)
                    self.assertNotIn("Range", sent[1])
                else:
                    self.assertEqual(len(sent), 1)


class NamesInTheAddressTest(DownloadCase):
    def test_every_listed_name_downloads_as_itself(self):
        cases = [
            # the name in the repository, the path the hub is asked for
            ("plain-1.bin", "plain-1.bin"),
            ("q?.bin", "q%3F.bin"),
            ("f#frag.bin", "f%23frag.bin"),
            ("ends in a space ", "ends%20in%20a%20space%20"),
            ("back\\slash.bin", "back%5Cslash.bin"),
            ("100%.bin", "100%25.bin"),
            ("a%20b.bin", "a%2520b.bin"),
            ("a:b.bin", "a%3Ab.bin"),
            ("sub dir/é+ü.bin", "sub%20dir/%C3%A9+%C3%BC.bin"),
        ]
        self.start_console()
        files = [(name, 1000 + k, self.serve(name, 1000 + k)) for k, (name, _) in
                 enumerate(cases)]
        ids = self.batch(files)
        for (name, size, sha), task_id in zip(sorted(files, key=lambda f: f[1]), ids):
            with self.subTest(name):
                self.assertEqual(self.wait_final(task_id)["type"], "completed")
                self.assertEqual(sha256_file(os.path.join(self.save, name)), sha)
        paths = {r["path"] for r in self.requests()}
        for name, path in cases:
            self.assertIn(f"/org/model/resolve/main/{path}", paths)


UNREADABLE = "(an address that cannot be read)"


class CredentialsInTextsTest(DownloadCase):
    backoff_scale = "0.001"

    def test_no_text_shows_the_password_of_an_address(self):
        host = self.hub.url.split("//", 1)[1]
        cases = [
            # label, mirror, the address the text names instead
            ("HTTP 404", f"http://user:s3cret-pw@{host}", f"http://{host}/org/model"),
            ("refused connection", "http://user:s3cret-pw@127.0.0.1:9", "http://127.0.0.1:9/"),
            # A raw "#", "?" or "/" ends the host: the address cannot be read (its port would be
            # "pw"), nothing is sent, and the text does not guess where the password ends.
            ("'#' in the password", f"http://user:pw#s3cret@{host}", UNREADABLE),
            ("'?' in the password", f"http://user:pw?s3cret@{host}", UNREADABLE),
            ("'/' in the password", "http://user:pw/s3cret@127.0.0.1:9", UNREADABLE),
            # The last "@" ends the password; escaped delimiters are the password's.
            ("'@' in the password", f"http://user:p@w-s3cret@{host}", f"http://{host}/org/model"),
            ("escaped delimiters", f"http://user:pw%23%3F%2Fs3cret@{host}",
             f"http://{host}/org/model"),
        ]
        self.start_console()
        for label, mirror, shown in cases:
            with self.subTest(label):
                [task_id] = self.batch([("absent.bin", 100)], mirrorUrl=mirror)
                end = self.wait_final(task_id)
                self.assertEqual(end["type"], "failed")
                self.assertIn(shown, end["error"])
                self.assertEqual(self.task(task_id)["status"], {"Failed": end["error"]})
                self.assertNotIn("s3cret", end["error"])
                self.assertEqual(self.log_lines("s3cret"), [])


if __name__ == "__main__":
    unittest.main()
