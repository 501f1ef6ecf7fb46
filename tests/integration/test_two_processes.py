"""Two processes on one folder (two consoles of one home, as the desktop program beside a
console, and two homes on one shared folder): a batch of the second refuses a target the first
holds, running, waiting for a slot or paused; what neither check can see, the last step
catches: of two downloads of one file, the second to finish fails and keeps its bytes, and the
first one's file stays."""
import hashlib
import os
import unittest

from brisel import Console, Home
from download_support import (REPO, DownloadCase, appeared, meta_text, routes_resolve,
                              sha256_file)

SIZE = 300_000
HELD = "下载失败: Another download is saving to "
OTHER_REPO = "other/repo"


class TwoProcessesTest(DownloadCase):
    def setUp(self):
        super().setUp()
        self.shared = os.path.join(self.home.root, "shared")

    def second(self, own_home):
        home = self.home
        if own_home:
            home = Home()
            self.addCleanup(home.cleanup)
        c = Console(home, env={"HF_ENDPOINT": self.hub.url, "BRISEL_LOG": "info",
                               "BRISEL_TEST_TIME_SCALE": self.time_scale})
        self.addCleanup(c.close)
        return c

    def other_batch(self, c, files, save):
        return c.call("start_download_batch", {
            "repoId": OTHER_REPO, "saveDir": save,
            "files": [{"filename": n, "size": SIZE} for n in files]})

    def serve_both(self, names, hold=True):
        files = {}
        for repo in (REPO, OTHER_REPO):
            for n in names:
                files[f"{repo}/{n}"] = {"size": SIZE}
        self.hub.set(files=files)
        if hold:
            self.faults(*[{"kind": "stall", "file": f"{REPO}/{n}", "at": 100_000, "until": "go"}
                          for n in names])

    def test_a_batch_refuses_what_another_process_holds(self):
        names = ["a.gguf", "model.gguf", "c.gguf", "p.gguf", "queued.gguf"]
        for label, own_home in (("one home", False), ("two homes", True)):
            with self.subTest(label):
                self.hub.set(go=False)
                self.serve_both(names)
                first = self.start_console()
                save = os.path.join(self.shared, label.replace(" ", "-"))
                ids = dict(zip(names, self.batch([(n, SIZE) for n in names], save=save)))
                self.wait_stall_reached()
                # c.gguf paused: p.gguf takes its slot; queued.gguf still waits for one.
                first.ok("pause_download", {"taskId": ids["c.gguf"]})
                first.wait_for(lambda: sum(e["type"] == "paused"
                                           for e in first.events_for(ids["c.gguf"])) >= 2, 30,
                               "paused")
                self.assertEqual(self.task(ids["queued.gguf"])["status"], "Pending")

                second = self.second(own_home)
                for what, name in (("running", "model.gguf"), ("queued", "queued.gguf"),
                                   ("paused", "c.gguf")):
                    target = os.path.join(save, name)
                    self.assertEqual(self.other_batch(second, [name], save).get("err"),
                                     HELD + target, what)
                    # Through another save folder that names the same file, too.
                    line = second.call("start_download_batch", {
                        "repoId": OTHER_REPO, "saveDir": self.shared,
                        "files": [{"filename": name, "size": SIZE,
                                   "rename_to": f"{os.path.basename(save)}/{name}"}]})
                    self.assertEqual(line.get("err"), HELD + target, what)
                # A file nobody holds in that folder is taken.
                self.hub.set(files={**{f"{r}/{n}": {"size": SIZE} for r in (REPO, OTHER_REPO)
                                       for n in names}, f"{OTHER_REPO}/free.gguf": {"size": SIZE}})
                [free] = self.other_batch(second, ["free.gguf"], save)["ok"]
                second.wait_for(lambda: any(e["type"] == "completed"
                                            for e in second.events_for(free)), 60, "free")
                second.close()

                self.hub.set(go=True)
                for n in ("a.gguf", "model.gguf", "p.gguf", "queued.gguf"):
                    self.assertEqual(self.wait_final(ids[n])["type"], "completed", n)
                self.assertEqual(sha256_file(os.path.join(save, "model.gguf")),
                                 hashlib.sha256(self.content("model.gguf", SIZE)).hexdigest())
                first.ok("cancel_download", {"taskId": ids["c.gguf"]})
                first.close()

    def test_the_last_step_keeps_the_file_that_came_first(self):
        # The second's batch saves through a folder below the first's save folder: the side
        # files of the first are not in a folder the second looks at, and both are accepted.
        # The second finishes first; the first then fails at its name and keeps its bytes.
        self.serve_both(["model.gguf"])
        self.start_console()
        sub = os.path.join(self.shared, "sub")
        final = os.path.join(sub, "model.gguf")
        [late] = self.batch([("model.gguf", SIZE, None, "sub/model.gguf")], save=self.shared)
        self.wait_stall_reached()
        second = self.second(own_home=True)
        [early] = self.other_batch(second, ["model.gguf"], sub)["ok"]
        second.wait_for(lambda: any(e["type"] == "completed"
                                    for e in second.events_for(early)), 60, "the second's end")
        theirs = hashlib.sha256(self.content_of(OTHER_REPO, "model.gguf")).hexdigest()
        self.assertEqual(sha256_file(final), theirs)
        self.hub.set(go=True)
        end = self.wait_final(late)
        self.assertEqual((end["type"], end.get("error")), ("failed", appeared(final)))
        self.assertEqual(sha256_file(final), theirs)
        self.assertEqual(sorted(n for n in os.listdir(self.shared) if n.startswith(late)),
                         [f"{late}.part", f"{late}.part.meta"])

    def test_side_files_the_next_start_skips_hold_nothing(self):
        # Left by a process that has ended: only a side file its next start would bring back
        # holds its target; one that start skips would block the file for good.
        save = os.path.join(self.shared, "left")
        os.makedirs(save)

        def leave(task_id, name, downloaded, part_bytes=None, part_path=None):
            part = os.path.join(save, f"{task_id}.part")
            with open(part + ".meta", "w") as f:
                f.write(meta_text(downloaded, SIZE, os.path.join(save, name),
                                  part_path or part, filename=name))
            if part_bytes is None:
                os.mkdir(part)  # not a regular file
            else:
                with open(part, "wb") as f:
                    f.write(b"x" * part_bytes)

        leave("w0", "whole.gguf", SIZE, SIZE)  # every byte there, left for an import
        leave("n0", "notreg.gguf", 100)
        leave("o0", "another.gguf", 100, 100, os.path.join(save, "w0.part"))
        leave("k0", "kept.gguf", 100, 100)  # comes back at that home's next start
        names = ["whole.gguf", "notreg.gguf", "another.gguf", "kept.gguf"]
        self.hub.set(files={f"{OTHER_REPO}/{n}": {"size": SIZE} for n in names})
        second = self.second(own_home=True)
        self.assertEqual(self.other_batch(second, ["kept.gguf"], save).get("err"),
                         HELD + os.path.join(save, "kept.gguf"))
        for name in names[:3]:
            with self.subTest(name):
                [task] = self.other_batch(second, [name], save)["ok"]
                end = second.wait_event(task, "completed")
                self.assertEqual(end["type"], "completed")

    def content_of(self, repo, name):
        return routes_resolve.file_bytes(f"{repo}/{name}", SIZE)


if __name__ == "__main__":
    unittest.main()
