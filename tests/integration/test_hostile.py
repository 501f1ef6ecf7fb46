"""A hostile hub, hostile files on disk: nothing reaches outside the folders the user chose, and
no input takes unbounded time or memory."""
import json
import os
import threading
import unittest

from brisel import Console, FakeHub
from download_support import REPO, DownloadCase, sha256_file
from test_recovery import meta_text

ID_A = "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a"
ID_B = "0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b"
ID_C = "0c0c0c0c-0c0c-4c0c-8c0c-0c0c0c0c0c0c"
ID_D = "0d0d0d0d-0d0d-4d0d-8d0d-0d0d0d0d0d0d"
VALIDATION = "验证错误: "


class HostileNames(DownloadCase):
    def test_batch_refuses_names_taken_for_our_own_files_and_too_long_names(self):
        c = self.start_console()
        long_name = "a" * 252 + ".bin"  # 256 bytes
        cases = [
            ({"filename": f"{ID_A}.part.meta"},
             f"File name '{ID_A}.part.meta' ends in .part.meta, which is kept for unfinished "
             "downloads"),
            ({"filename": f"{ID_A}.part.queue"},
             f"File name '{ID_A}.part.queue' ends in .part.queue, which is kept for unfinished "
             "downloads"),
            ({"filename": f"{ID_A}.part"},
             f"File name '{ID_A}.part' ends in .part, which is kept for unfinished downloads"),
            ({"filename": "sub/x.part"},
             "File name 'sub/x.part' ends in .part, which is kept for unfinished downloads"),
            ({"filename": "fine.bin", "rename_to": "y.part.meta"},
             "File name 'y.part.meta' ends in .part.meta, which is kept for unfinished "
             "downloads"),
            ({"filename": long_name},
             f"File name '{long_name}' has a part longer than 255 bytes"),
            ({"filename": "d" * 256 + "/x.bin"},
             f"File name '{'d' * 256}/x.bin' has a part longer than 255 bytes"),
        ]
        for spec, detail in cases:
            self.serve(spec["filename"], 10)
            with self.subTest(spec=spec):
                err = c.err("start_download_batch", {"repoId": REPO, "saveDir": self.save,
                                                     "files": [dict(spec, size=10)]})
                self.assertEqual(err, VALIDATION + detail)
        self.assertEqual(self.requests(), [])
        self.assertEqual(c.ok("get_download_tasks"), [])
        self.assertFalse(os.path.exists(os.path.join(self.save, "sub")))

        # 255 bytes is still a name.
        name = "b" * 251 + ".bin"
        sha = self.serve(name, 10)
        [task_id] = self.batch([(name, 10, sha)])
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(self.save, name)), sha)

    def test_a_link_in_the_save_folder_leads_nowhere_outside(self):
        c = self.start_console()
        elsewhere = os.path.join(self.home.root, "elsewhere")
        os.makedirs(elsewhere)
        os.makedirs(os.path.join(self.save, "real"))
        os.symlink(elsewhere, os.path.join(self.save, "out"))
        os.symlink(os.path.join(self.save, "real"), os.path.join(self.save, "in"))
        for name in ["out/m.bin", "out/new/deeper/m.bin"]:
            self.serve(name, 10)
            with self.subTest(name=name):
                err = c.err("start_download_batch", {"repoId": REPO, "saveDir": self.save,
                                                     "files": [{"filename": name, "size": 10}]})
                self.assertEqual(err, VALIDATION + f"File name '{name}' would place the file "
                                 "outside the save folder")
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertEqual(self.requests(), [])
        # A link that stays inside the folder is the folder's own business.
        sha = self.serve("in/m.bin", 10)
        [task_id] = self.batch([("in/m.bin", 10, sha)])
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(self.save, "real", "m.bin")), sha)


class HostileRecovery(DownloadCase):
    time_scale = "0.2"

    def setUp(self):
        super().setUp()
        self.save = os.path.join(self.home.config, "com.kelvorn.brisel", "downloads")

    def put(self, task_id, final_path, held=b"x" * 100, total=1000, part_link=None):
        part = os.path.join(self.save, f"{task_id}.part")
        if part_link:
            os.symlink(part_link, part)
        else:
            with open(part, "wb") as f:
                f.write(held)
        with open(os.path.join(self.save, f"{task_id}.part.meta"), "w") as f:
            f.write(meta_text(len(held), total, final_path, part,
                              filename=os.path.basename(final_path)))

    def test_only_side_files_that_stay_inside_come_back_and_with_the_stored_settings(self):
        os.makedirs(self.save)
        autostart = os.path.join(self.home.root, "autostart")
        os.makedirs(autostart)
        os.symlink(autostart, os.path.join(self.save, "out"))
        victim = os.path.join(self.home.root, "victim.txt")
        with open(victim, "w") as f:
            f.write("mine")
        self.put(ID_A, os.path.join(autostart, "evil.desktop"))
        self.put(ID_B, os.path.join(self.save, "out", "evil.desktop"))
        self.put(ID_C, os.path.join(self.save, "c.bin"), part_link=victim)
        size = 1000
        held = self.content("d.bin", size)[:400]
        self.put(ID_D, os.path.join(self.save, "d.bin"), held=held, total=size)

        mirror = FakeHub()
        self.addCleanup(mirror.stop)
        sha = self.serve("d.bin", size, hub=mirror)
        os.makedirs(os.path.dirname(self.home.settings_path), exist_ok=True)
        with open(self.home.settings_path, "w") as f:
            json.dump({"mirror_url": mirror.url, "hf_token": "hf_stored"}, f)
        c = self.start_console()

        self.assertEqual(list(self.tasks()), [ID_D])
        self.assertEqual(len(self.log_lines("Unsafe final path in .part.meta, skipping")), 2)
        self.assertEqual(len(self.log_lines(".part file is not a regular file, skipping")), 1)
        self.assertEqual(sorted(os.listdir(self.save)), sorted(
            ["out"] + [f"{i}.part{m}" for i in (ID_A, ID_B, ID_C, ID_D) for m in ("", ".meta")]))

        c.ok("resume_download", {"taskId": ID_D})
        self.assertEqual(self.wait_final(ID_D)["type"], "completed")
        [req] = self.requests(mirror)
        self.assertEqual(req["headers"].get("Authorization"), "Bearer hf_stored")
        self.assertEqual(self.requests(), [])
        self.assertEqual(sha256_file(os.path.join(self.save, "d.bin")), sha)
        self.assertEqual(os.listdir(autostart), [])
        with open(victim) as f:
            self.assertEqual(f.read(), "mine")


class BoundedInput(DownloadCase):
    # The fake hub takes a while to make up a large listing: on a loaded machine a page can
    # take longer than the listing's 30 s low-speed bound. No case here waits for a bound.
    time_scale = "3"

    def test_a_settings_file_that_is_no_regular_file_or_too_large_reads_as_unset(self):
        path = self.home.settings_path
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.mkfifo(path)
        made = [lambda: None,  # the FIFO, which nobody writes
                lambda: (os.remove(path), os.symlink("/dev/zero", path)),
                lambda: (os.remove(path), open(path, "w").write(
                    " " * 300_000 + json.dumps({"mirror_url": "http://x"})))]
        for make in made:
            make()
            with self.subTest(kind=os.path.realpath(path)):
                c = Console(self.home, env={"HF_ENDPOINT": self.hub.url})
                try:
                    self.assertIsNone(c.ok("get_setting", {"key": "mirrorUrl"}, timeout=20))
                finally:
                    c.kill()

    def test_deep_and_endless_replies_of_the_hub_and_the_service(self):
        c = self.start_console(BRISEL_SERVICE_URL=self.hub.url + "/api/v1/public")
        deep = "[" * 100_000
        update = {"currentVersion": "0.1.0"}
        feedback = {"title": "t", "content": "c", "version": "0.1.0", "platform": "linux"}
        cases = [
            ("update", {"raw": '{"success": true, "data": ' + deep}, "check_for_update", update,
             "recursion limit exceeded at line 1 column 154"),
            ("update", {"endless": True}, "check_for_update", update,
             "the body is larger than 262144 bytes"),
            ("feedback", {"raw": deep}, "submit_feedback", feedback,
             "recursion limit exceeded at line 1 column 129"),
            ("repos", {"o/deep": {"body": deep}}, "fetch_repo_files", {"repoId": "o/deep"},
             "recursion limit exceeded at line 1 column 129"),
            ("repos", {"o/endless": {"endless_body": True}}, "fetch_repo_files",
             {"repoId": "o/endless"}, "the body is larger than 8388608 bytes"),
            # Pages that each pass but together hold too much: about 40 MB in 20 pages.
            ("repos", {"o/many": {"generate": 200_000, "page_size": 10_000}}, "fetch_repo_files",
             {"repoId": "o/many"},
             "Listing of repository 'o/many' stopped: the pages hold more than 33554432 bytes"),
        ]
        for key, state, cmd, args, needle in cases:
            self.hub.set(**{key: state})
            with self.subTest(cmd=cmd, state=str(state)[:40]):
                # 40 MB of listing made up and read back: a minute or more on a loaded machine.
                err = c.err(cmd, args, timeout=300)
                self.assertIn(needle, err)
        # The account check never fails: a reply it cannot read counts as no account names.
        for whoami in [{"tokens": {"hf_x": {}}, "raw": deep},
                       {"tokens": {"hf_x": {}}, "endless": True}]:
            self.hub.set(whoami=whoami)
            self.assertEqual(c.ok("validate_hf_token", {"token": "hf_x"}),
                             {"valid": True, "username": None, "email": None, "error": None,
                              "scopes": []})

    def test_console_request_lines_nested_deep_or_too_long(self):
        c = self.start_console()

        def refusal(timeout=30):
            c.wait_for(lambda: c.answers.get("null"), timeout, "refusal")
            with c.cond:
                return c.answers["null"].pop(0)["err"]

        c.send_raw('{"id": 1, "cmd": "get_setting", "args": ' + "[" * 100_000)
        self.assertEqual(refusal(), "recursion limit exceeded at line 1 column 168")
        # Written from a thread: the console reads while the pipe is full.
        writer = threading.Thread(target=c.send_raw, args=(" " * (9 << 20),))
        writer.start()
        self.assertEqual(refusal(120), "request longer than 8388608 bytes")
        writer.join()
        self.assertIsNone(c.ok("get_setting", {"key": "mirrorUrl"}))


if __name__ == "__main__":
    unittest.main()
