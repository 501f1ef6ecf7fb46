"""A full disk fails its task with the Io text while the other transfers go on."""
import os
import subprocess
import unittest

from download_support import DownloadCase, sha256_file


class DiskFullTest(DownloadCase):
    def setUp(self):
        super().setUp()
        self.small = os.path.join(self.home.root, "small")
        os.makedirs(self.small)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", self.small],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest(f"cannot mount a small tmpfs: {r.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", self.small], capture_output=True)

    def test_write_error_fails_only_that_task(self):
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
        self.assertEqual(end["error"], "IO 错误: Write error: No space left on device (os error 28)")
        self.assertEqual(self.task(full)["status"], {"Failed": end["error"]})
        self.assertEqual(self.task(fine)["status"], "Downloading")
        self.hub.set(go=True)
        self.assertEqual(self.wait_final(fine)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(self.save, "fine.bin")), ok_sha)


if __name__ == "__main__":
    unittest.main()
