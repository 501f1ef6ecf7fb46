"""What a folder's file system will not do is found before a byte is fetched, or at the next
checkpoint, never after the last byte: an append-only folder (no rename in it), a file larger
than FAT can store, a file-size limit hit mid-transfer (its partial file keeps a side file that
says what it holds), and a save folder removed, renamed or replaced while its download runs."""
import json
import os
import resource
import shutil
import signal
import subprocess
import unittest

from download_support import DownloadCase, sha256_file
from fuse_mounts import mount_fat

SIZE = 3_000_000


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True)


class LimitsCase(DownloadCase):
    pass


class UpFrontTest(LimitsCase):
    def test_an_append_only_folder_is_refused_up_front(self):
        folder = os.path.join(self.home.root, "append-only")
        os.makedirs(folder)
        r = run("chattr", "+a", folder)
        if r.returncode:
            self.skipTest(f"cannot make an append-only folder: {r.stderr.strip()}")
        self.addCleanup(run, "chattr", "-a", folder)
        self.serve("a.bin", SIZE)
        c = self.start_console()
        for label, save, name in (("the save folder", folder, "a.bin"),
                                  ("a folder of the name", self.save, "x/a.bin")):
            with self.subTest(label):
                if save == self.save:
                    os.makedirs(os.path.join(self.save, "x"))
                    run("chattr", "+a", os.path.join(self.save, "x"))
                    self.addCleanup(run, "chattr", "-a", os.path.join(self.save, "x"))
                    where = os.path.join(self.save, "x")
                else:
                    where = folder
                err = c.err("start_download_batch", {
                    "repoId": "org/model", "saveDir": save,
                    "files": [{"filename": name, "size": SIZE}]})
                self.assertEqual(err, f"IO 错误: Cannot write to directory '{where}': "
                                      "Operation not permitted (os error 1)")
                self.assertEqual(os.listdir(where), [], "the check leaves nothing behind")
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.tasks(), {})

    def test_a_file_larger_than_fat_stores_is_refused_before_a_byte(self):
        c = self.start_console()
        limit = (4 << 30) - 1
        # A stick's label is its mount point's name: the mount table writes its space (or a
        # "\") escaped.
        for label in ("fat", "FAT STICK", "back\\slash"):
            fat = os.path.join(self.home.root, label)
            mount_fat(self, fat, size=16 << 20)
            for name, size, refused in (("big.bin", limit + 1, True), ("edge.bin", limit, False)):
                with self.subTest(label, file=name):
                    line = c.call("start_download_batch", {
                        "repoId": "org/model", "saveDir": fat,
                        "files": [{"filename": name, "size": size}]})
                    if refused:
                        self.assertEqual(line.get("err"),
                                         f"验证错误: File '{name}' is larger than the file "
                                         f"system of '{fat}' can store")
                    else:
                        self.assertIn("ok", line)
                        c.ok("cancel_download", {"taskId": line["ok"][0]})
        # The refused file asked nothing of the hub.
        self.assertEqual([r for r in self.requests() if "big.bin" in r["path"]], [])
        # A file system without such a limit takes the same file.
        line = c.call("start_download_batch", {
            "repoId": "org/model", "saveDir": self.save,
            "files": [{"filename": "huge.bin", "size": limit + 1}]})
        self.assertIn("ok", line)
        c.ok("cancel_download", {"taskId": line["ok"][0]})


class FileSizeLimitTest(LimitsCase):
    def test_a_partial_cut_by_a_file_size_limit_keeps_what_it_holds(self):
        # RLIMIT_FSIZE gives the console the EFBIG a file system's own limit gives.
        limit = 1_000_000

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        sha = self.serve("big.bin", SIZE)
        c = self.start_console(preexec_fn=limited)
        [task_id] = self.batch([("big.bin", SIZE, sha)])
        end = self.wait_final(task_id)
        self.assertEqual(end["type"], "failed")
        self.assertIn("File too large", end["error"])
        part, meta = self.task_files(task_id)
        with open(meta, encoding="utf-8") as f:
            held = json.load(f)["downloaded_bytes"]
        self.assertGreater(held, 0)
        self.assertLessEqual(held, os.path.getsize(part))
        c.close()

        self.start_console()
        self.assertEqual(self.task(task_id)["status"], "Paused")
        self.assertEqual(self.task(task_id)["downloaded_size"], held)
        before = len(self.requests())
        self.console.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(self.save, "big.bin")), sha)
        self.assertEqual(self.requests()[before]["headers"].get("Range"), f"bytes={held}-")


class FolderMovedTest(LimitsCase):
    def test_a_save_folder_moved_mid_transfer_is_noticed_at_the_next_checkpoint(self):
        # Bytes at 300,000 a second, held at the hub after three seconds: the folder goes once
        # the first checkpoint is written, and the next one (two seconds on, as the rest comes)
        # notices.
        def removed(save):
            shutil.rmtree(save)

        def renamed(save):
            os.rename(save, save + "-moved")

        def replaced(save):
            os.rename(save, save + "-moved")
            os.makedirs(save)

        for how in (removed, renamed, replaced):
            with self.subTest(how.__name__):
                name = f"{how.__name__}.bin"
                save = os.path.join(self.home.root, f"dl-{how.__name__}")
                sha = self.serve(name, SIZE, rate=300_000)
                self.hold(name, 900_000)
                c = self.start_console()
                [task_id] = self.batch([(name, SIZE, sha)], save=save)
                meta = os.path.join(save, f"{task_id}.part.meta")
                c.wait_for(lambda: os.path.exists(meta), 30, "the first checkpoint")
                how(save)
                self.release(name)
                end = self.wait_final(task_id)
                self.assertEqual(end["type"], "failed")
                self.assertEqual(end["error"], f"IO 错误: The save folder {save} was removed, "
                                               "renamed or replaced during the download")
                progress = [e["downloaded"] for e in c.events_for(task_id)
                            if e["type"] == "progress"]
                self.assertLess(max(progress), SIZE, "noticed before the last byte")
                if how is renamed:
                    self.assertEqual(sorted(n for n in os.listdir(save + "-moved")
                                            if n.startswith(task_id)
                                            and n.endswith((".part", ".part.meta"))),
                                     [f"{task_id}.part", f"{task_id}.part.meta"])
                if how is replaced:
                    self.assertEqual(os.listdir(save), [], "nothing goes into the new folder")
                c.close()

    def test_a_save_folder_moved_before_a_retry_fails_the_task_without_another_request(self):
        # The bytes before a hold wait in memory; the folder moves, then the hub drops the
        # connection: the retry that follows writes them out and finds the folder gone, before a
        # checkpoint is due. No new request is sent: it would make its partial file in the new
        # folder, or fail with another text.
        self.backoff_scale = "0.01"

        def removed(save):
            shutil.rmtree(save)

        def replaced(save):
            os.rename(save, save + "-moved")
            os.makedirs(save)

        # Without a digest the bytes go to a file with no name until their first write, which
        # would name it in whatever folder stands at the save folder's path by then.
        for how, digest in [(h, d) for h in (removed, replaced) for d in (True, False)]:
            with self.subTest(how.__name__, digest=digest):
                case = f"{how.__name__}-{'sha' if digest else 'plain'}"
                name = f"retry-{case}.bin"
                save = os.path.join(self.home.root, f"dl-retry-{case}")
                sha = self.serve(name, SIZE)
                self.hold(name, 30_000)
                before = len(self.requests())
                c = self.start_console()
                [task_id] = self.batch([(name, SIZE, sha) if digest else (name, SIZE)], save=save)
                self.wait_held(name)
                how(save)
                self.release(name, drop=True)
                end = self.wait_final(task_id)
                self.assertEqual(end["type"], "failed")
                self.assertEqual(end["error"], f"IO 错误: The save folder {save} was removed, "
                                               "renamed or replaced during the download")
                if how is replaced:
                    self.assertEqual(os.listdir(save), [], "nothing goes into the new folder")
                self.assertEqual(len(self.requests()) - before, 1, "no request after the retry")
                c.close()


if __name__ == "__main__":
    unittest.main()
