"""A full disk never passes silently: a transfer out of space fails with the Io text while the
other transfers go on, and leaves no partial file that nothing can resume; a batch whose files
cannot be recorded is refused; a setting that cannot be stored is answered with the error; an
import that cannot write its side file keeps the partial file with the one it had."""
import errno
import json
import os
import subprocess
import unittest

from download_support import DownloadCase, sha256_file

NO_SPACE = "No space left on device (os error 28)"


def mount_small(case, folder, size):
    """A tmpfs of `size` at `folder` for the test's length, or the test skips."""
    os.makedirs(folder, exist_ok=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", folder],
                       capture_output=True, text=True)
    if r.returncode != 0:
        case.skipTest(f"cannot mount a small tmpfs: {r.stderr.strip()}")
    case.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)


def fill(folder, leave=0):
    """Fills the file system of `folder` up to `leave` bytes, in a file of its own."""
    path = os.path.join(folder, "filler")
    with open(path, "wb") as f:
        block = bytes(4096)
        try:
            while True:
                st = os.statvfs(folder)
                if st.f_bavail * st.f_frsize <= leave:
                    break
                f.write(block)
                f.flush()
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
    return path


class DiskFullTest(DownloadCase):
    def setUp(self):
        super().setUp()
        self.small = os.path.join(self.home.root, "small")

    def test_write_error_fails_only_that_task(self):
        mount_small(self, self.small, "1m")
        self.start_console()
        big = self.serve("big.bin", 3_000_000)
        ok_sha = self.serve("fine.bin", 2_000_000)
        # The other transfer is half-way and waits there until the full disk has been seen.
        self.faults({"kind": "stall", "at": 1_000_000, "until": "go",
                     "file": "org/model/fine.bin"})
        [full] = self.batch([("big.bin", 3_000_000, big)], save=self.small)
        [fine] = self.batch([("fine.bin", 2_000_000, ok_sha)])
        end = self.wait_final(full)
        self.assertEqual(end["type"], "failed")
        self.assertEqual(end["error"], f"IO 错误: Write error: {NO_SPACE}")
        self.assertEqual(self.task(full)["status"], {"Failed": end["error"]})
        self.assertEqual(self.task(fine)["status"], "Downloading")
        self.hub.set(go=True)
        self.assertEqual(self.wait_final(fine)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(self.save, "fine.bin")), ok_sha)

    def test_a_failure_leaves_no_partial_file_without_its_side_file(self):
        cases = [
            # label, bytes per second (slow: a checkpoint first), what stays
            ("the disk fills before a checkpoint", None, []),
            ("the disk fills after a checkpoint", 300_000, [".part", ".part.meta"]),
        ]
        self.start_console()
        for k, (label, rate, kept) in enumerate(cases):
            with self.subTest(label):
                folder = os.path.join(self.small, str(k))
                mount_small(self, folder, "1m")
                name = f"big{k}.bin"
                sha = self.serve(name, 3_000_000, **({"rate": rate} if rate else {}))
                if rate:
                    # Twelve 64 KiB writes over 2.6 s, the last ones after the checkpoint's two
                    # seconds; the rest, which fills the disk, waits for the side file.
                    self.hold(name, 12 * 65536)
                [task_id] = self.batch([(name, 3_000_000, sha)], save=folder)
                if rate:
                    meta = self.task_files(task_id, folder)[1]
                    self.console.wait_for(lambda: os.path.exists(meta), 30, "a checkpoint")
                    self.release(name)
                end = self.wait_final(task_id)
                self.assertEqual(end["error"], f"IO 错误: Write error: {NO_SPACE}")
                left = sorted(n[len(task_id):] for n in os.listdir(folder)
                              if n in (f"{task_id}.part", f"{task_id}.part.meta"))
                self.assertEqual(left, kept)
                if kept:
                    part, meta = self.task_files(task_id, folder)
                    with open(meta, encoding="utf-8") as f:
                        claimed = json.load(f)["downloaded_bytes"]
                    self.assertGreater(claimed, 0)
                    self.assertLessEqual(claimed, os.path.getsize(part))
                else:
                    self.assertTrue(self.log_lines("Removing a partial file"))

    def test_a_batch_that_cannot_be_recorded_is_refused(self):
        cases = [
            # label, bytes left free
            ("no room at all", 0),
            ("room for the journal's start only", 64 * 1024),
        ]
        for k, (label, leave) in enumerate(cases):
            with self.subTest(label):
                folder = os.path.join(self.small, str(k))
                mount_small(self, folder, "1m")
                self.start_console()
                fill(folder, leave)
                files = [{"filename": f"f{i:04}.bin", "size": 1000} for i in range(2000)]
                text = self.console.err("start_download_batch",
                                        {"repoId": "org/model", "files": files,
                                         "saveDir": folder})
                self.assertTrue(text.startswith("IO 错误: Failed to record the queued downloads"),
                                text)
                self.assertTrue(text.endswith(NO_SPACE), text)
                self.assertEqual(self.tasks(), {})
                self.console.kill()
                self.start_console()
                self.assertEqual(self.tasks(), {})
                self.assertEqual(sorted(os.listdir(folder)), ["filler"])
                self.console.close()

    def test_a_setting_that_cannot_be_stored_is_answered_with_the_error(self):
        # A change of a setting, and the account a good token check records.
        folder = os.path.dirname(self.home.settings_path)
        mount_small(self, folder, "64k")
        self.hub.set(whoami={"tokens": {"hf_good": {"name": "ann"}}})
        self.start_console()
        self.console.ok("set_setting", {"key": "mirrorUrl", "value": "http://127.0.0.1:1"})
        fill(folder)
        text = self.console.err("set_setting", {"key": "mirrorUrl", "value": "http://127.0.0.1:2"})
        self.assertEqual(text, f"IO 错误: Failed to save settings: {NO_SPACE}")
        self.assertEqual(self.console.ok("get_setting", {"key": "mirrorUrl"}),
                         "http://127.0.0.1:1")
        self.assertEqual(self.console.err("validate_hf_token", {"token": "hf_good"}), text)
        self.assertIsNone(self.console.ok("get_setting", {"key": "hfAccountUsername"}))

    def test_an_import_on_a_full_disk_keeps_the_partial_with_its_side_file(self):
        mount_small(self, self.small, "1m")
        task_id = "0f3c7e52-9a4d-4b8e-a1d2-7c6b5e4f3a21"
        part = os.path.join(self.small, f"{task_id}.part")
        meta = part + ".meta"
        with open(part, "wb") as f:
            f.write(b"y" * 600_000)
        record = {"schema_version": 1, "downloaded_bytes": 600_000, "total_size": 900_000,
                  "final_path": os.path.join(self.small, "x.bin"), "part_path": part,
                  "sha256_expected": None, "repo_id": "org/model", "filename": "x.bin"}
        with open(meta, "w", encoding="utf-8") as f:
            json.dump(record, f)
        filler = fill(self.small)
        self.start_console()
        text = self.console.err("import_unfinished_download", {"metaPath": meta})
        self.assertTrue(text.endswith(NO_SPACE), text)
        self.assertEqual(sorted(os.listdir(self.small)),
                         sorted(["filler", f"{task_id}.part", f"{task_id}.part.meta"]))
        self.assertEqual(self.tasks(), {})
        # With room again the same side file imports with all its bytes.
        os.unlink(filler)
        new_id = self.console.ok("import_unfinished_download", {"metaPath": meta})
        self.assertEqual(self.task(new_id)["downloaded_size"], 600_000)
        self.assertEqual(sorted(os.listdir(self.small)),
                         sorted([f"{new_id}.part", f"{new_id}.part.meta"]))


if __name__ == "__main__":
    unittest.main()
