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
from fuse_mounts import mount_bindfs, mount_exfat

SIZE = 300_000
HELD = "下载失败: Another download is saving to "
UNFINISHED = "下载失败: Another copy of the program has an unfinished download of "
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
                         UNFINISHED + os.path.join(save, "kept.gguf"))
        for name in names[:3]:
            with self.subTest(name):
                [task] = self.other_batch(second, [name], save)["ok"]
                end = second.wait_event(task, "completed")
                self.assertEqual(end["type"], "completed")

    def test_a_journal_holds_while_its_process_lives_and_then_what_can_be_continued(self):
        # A batch in its first seconds: partial files and journal records only (the hub holds
        # every body before its first byte, so no checkpoint comes), and one file waiting for a
        # slot. A program of another home is refused while the first runs; once the first is
        # killed, it is told so of the files with partial files and not refused the one that
        # never began, and its import of the journal takes the rest up.
        names = ["a.gguf", "b.gguf", "c.gguf", "queued.gguf"]
        self.hub.set(go=False)
        self.serve_both(names, hold=False)
        self.faults(*[{"kind": "stall", "file": f"{REPO}/{n}", "at": 0, "until": "go"}
                      for n in names])
        first = self.start_console()
        save = os.path.join(self.shared, "batch")
        # With a digest the partial file has its name from the start.
        ids = dict(zip(names, self.batch(
            [(n, SIZE, routes_resolve.file_sha256(f"{REPO}/{n}", SIZE)) for n in names],
            save=save)))
        first.wait_for(lambda: self.side_files(save) == sorted(f"{ids[n]}.part"
                                                               for n in names[:3]), 30,
                       "three partial files")
        [journal] = self.journals(save)
        journal = os.path.join(save, journal)

        second = self.second(own_home=True)
        for name in ("a.gguf", "queued.gguf"):
            self.assertEqual(self.other_batch(second, [name], save).get("err"),
                             HELD + os.path.join(save, name), name)
        self.assertEqual(second.err("import_unfinished_download", {"metaPath": journal}),
                         HELD + os.path.join(save, "a.gguf"))
        first.kill()
        self.assertEqual(self.other_batch(second, ["a.gguf"], save).get("err"),
                         UNFINISHED + os.path.join(save, "a.gguf"))
        [theirs] = self.other_batch(second, ["queued.gguf"], save)["ok"]
        self.assertEqual(second.wait_event(theirs, "completed")["type"], "completed")

        first_id = second.ok("import_unfinished_download", {"metaPath": journal})
        paused = {t["save_path"]: t["id"] for t in second.ok("get_download_tasks")
                  if t["status"] == "Paused"}
        self.assertEqual(sorted(paused), [os.path.join(save, n) for n in names[:3]])
        self.assertEqual(paused[os.path.join(save, "a.gguf")], first_id)
        self.assertEqual(self.journals(save), [])
        self.hub.set(go=True)
        for path, task_id in paused.items():
            second.ok("resume_download", {"taskId": task_id})
            self.assertEqual(second.wait_event(task_id, "completed")["type"], "completed")
            self.assertEqual(sha256_file(path), hashlib.sha256(
                self.content_of(REPO, os.path.basename(path))).hexdigest())
        self.assertEqual(sorted(os.listdir(save)), sorted(names))

    def test_an_import_of_a_side_file_ends_the_record_a_left_journal_keeps(self):
        # Killed after its first checkpoint: the pair, and the record still in the journal. A
        # program of another home imports the side file: the journal goes with its record, and
        # nothing of the download is left once it completes there.
        name = "p.gguf"
        # Bytes over four seconds (a checkpoint comes at two); the rest waits at the hub until
        # the kill is done.
        self.hub.set(files={f"{REPO}/{name}": {"size": SIZE, "rate": 50_000}})
        self.hold(name, 200_000)
        first = self.start_console()
        save = os.path.join(self.shared, "pair")
        [task_id] = self.batch([(name, SIZE)], save=save)
        meta = os.path.join(save, f"{task_id}.part.meta")
        first.wait_for(lambda: os.path.exists(meta), 60, "the first checkpoint")
        self.assertEqual(len(self.journals(save)), 1)
        first.kill()
        second = self.second(own_home=True)
        new_id = second.ok("import_unfinished_download", {"metaPath": meta})
        self.assertEqual(self.journals(save), [])
        self.hub.set(files={f"{REPO}/{name}": {"size": SIZE}})
        self.release(name)
        second.ok("resume_download", {"taskId": new_id})
        self.assertEqual(second.wait_event(new_id, "completed")["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(save, name)),
                         hashlib.sha256(self.content_of(REPO, name)).hexdigest())
        self.assertEqual(os.listdir(save), [name])

    def content_of(self, repo, name):
        return routes_resolve.file_bytes(f"{repo}/{name}", SIZE)


class StartsAtOnceTest(DownloadCase):
    """Each batch checks first that its folders take a file and its name, as its downloads
    will; two processes doing so in one folder at the same moment must not fail each other's
    check. The file systems are those that refuse the no-replace rename's flag, where the check
    takes the most steps."""

    ROUNDS = 12

    def test_batches_of_two_processes_started_at_once_into_one_fuse_folder(self):
        mounts = (("bindfs", lambda where: mount_bindfs(self, where + "-below", where)),
                  ("exFAT", lambda where: mount_exfat(self, where)))
        for label, mount in mounts:
            with self.subTest(label):
                save = os.path.join(self.home.root, label)
                mount(save)
                consoles = (self.start_console(), self.start_console())
                names = [[f"{label}-{k}-{i}.bin" for i in range(self.ROUNDS)] for k in (0, 1)]
                self.hub.set(files={f"{REPO}/{n}": {"size": 1000} for ns in names for n in ns})
                # Every request is out before any answer is read, one process's beside the
                # other's.
                asked = [(c, c.request("start_download_batch", {
                    "repoId": REPO, "saveDir": save,
                    "files": [{"filename": names[k][i], "size": 1000}]}))
                    for i in range(self.ROUNDS) for k, c in enumerate(consoles)]
                answers = [(c, c.answer(i)) for c, i in asked]
                self.assertEqual([a["err"] for _, a in answers if "err" in a], [])
                for c, a in answers:
                    [task_id] = a["ok"]
                    c.wait_for(lambda: any(e["type"] == "completed"
                                           for e in c.events_for(task_id)), 60, "completed")
                # The checks left nothing behind.
                self.assertEqual(sorted(os.listdir(save)), sorted(names[0] + names[1]))
                for c in consoles:
                    c.close()


if __name__ == "__main__":
    unittest.main()
