"""The local library commands through the real console, on real files in a temporary folder."""
import hashlib
import os
import shutil
import tempfile
import threading
import unittest

from brisel import Console, Home

IO = "IO 错误: "


class LocalCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.console = Console(cls.home)

    @classmethod
    def tearDownClass(cls):
        cls.console.close()
        cls.home.cleanup()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="brisel-local-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def make(self, rel, data=b"", mtime=None):
        path = os.path.join(self.dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if mtime is not None:
            os.utime(path, (mtime, mtime))
        return path

    def test_scan_lists_model_files_newest_first(self):
        c = self.console
        self.make("Modèle-日本.GGUF", b"abc", mtime=1700000000)
        self.make("a/b/c/d/deep.bin", b"x", mtime=1600000000)
        self.make("a/b/c/d/e/too-deep.bin")
        self.make("notes.txt")
        self.make("weights.bin/inner.pt", mtime=1800000000)
        outside = tempfile.mkdtemp(prefix="brisel-out-")
        self.addCleanup(shutil.rmtree, outside, True)
        os.makedirs(os.path.join(outside, "sub"))
        open(os.path.join(outside, "sub", "linked.gguf"), "wb").close()
        os.symlink(os.path.join(outside, "sub"), os.path.join(self.dir, "linkdir"))
        os.symlink(os.path.join(self.dir, "notes.txt"), os.path.join(self.dir, "link.gguf"))

        got = c.ok("scan_local_models", {"baseDir": self.dir})
        self.assertEqual([m["name"] for m in got], ["inner.pt", "Modèle-日本.GGUF", "deep.bin"])
        first = got[1]
        self.assertEqual(list(first), ["name", "path", "size", "modified_at", "extension"])
        self.assertEqual(first, {
            "name": "Modèle-日本.GGUF", "path": os.path.join(self.dir, "Modèle-日本.GGUF"),
            "size": 3, "modified_at": "2023-11-14 22:13:20", "extension": ".gguf"})

        for base in ["", os.path.join(self.dir, "missing")]:
            self.assertEqual(c.ok("scan_local_models", {"baseDir": base}), [])
        # A model file named as the base is the one record.
        one = c.ok("scan_local_models", {"baseDir": os.path.join(self.dir, "a/b/c/d/deep.bin")})
        self.assertEqual([m["path"] for m in one], [os.path.join(self.dir, "a/b/c/d/deep.bin")])

    def test_scan_survives_files_vanishing_meanwhile(self):
        for i in range(900):
            self.make(f"d{i % 30}/m{i}.gguf")
        stop = threading.Event()

        def churn():
            i = 0
            while not stop.is_set():
                p = os.path.join(self.dir, f"d{i % 30}", f"m{i % 900}.gguf")
                try:
                    os.remove(p)
                except FileNotFoundError:
                    open(p, "wb").close()
                i += 1
            shutil.rmtree(os.path.join(self.dir, "d7"), ignore_errors=True)

        t = threading.Thread(target=churn)
        t.start()
        try:
            for _ in range(5):
                got = self.console.ok("scan_local_models", {"baseDir": self.dir})
                self.assertTrue(all(m["extension"] == ".gguf" for m in got))
                self.assertLessEqual(len(got), 900)
        finally:
            stop.set()
            t.join()

    def test_non_utf8_name(self):
        raw = os.path.join(self.dir.encode(), b"bad\xffname.safetensors")
        open(raw, "wb").close()
        got = self.console.ok("scan_local_models", {"baseDir": self.dir})
        self.assertEqual(got[0]["name"], "")
        self.assertEqual(got[0]["path"], os.path.join(self.dir, "bad\ufffdname.safetensors"))

    def test_file_details(self):
        c = self.console
        data = os.urandom(300_000)
        path = self.make("ünï/model.bin", data, mtime=-100)
        got = c.ok("get_file_details", {"path": path})
        self.assertEqual(got, {"name": "model.bin", "path": path, "size": len(data),
                               "modified_at": "1970-01-01 00:00:00",
                               "sha256": hashlib.sha256(data).hexdigest()})
        folder = c.ok("get_file_details", {"path": os.path.join(self.dir, "ünï") + "/"})
        self.assertEqual((folder["name"], folder["sha256"]), ("ünï", None))
        self.assertEqual(folder["path"], os.path.join(self.dir, "ünï") + "/")
        err = c.err("get_file_details", {"path": os.path.join(self.dir, "none")})
        self.assertEqual(err, IO + "Failed to read file metadata: "
                         "No such file or directory (os error 2)")

    def test_delete_rename_move(self):
        c = self.console
        a, b, keep = self.make("a.gguf"), self.make("b.gguf", b"b"), self.make("keep.gguf", b"k")
        self.assertIsNone(c.ok("delete_models", {"paths": [a, os.path.join(self.dir, "x"), b]}))
        self.assertFalse(os.path.exists(a) or os.path.exists(b))
        os.mkdir(os.path.join(self.dir, "folder"))
        err = c.err("delete_models", {"paths": [os.path.join(self.dir, "folder"), keep]})
        self.assertTrue(err.startswith(IO + f"Failed to delete '{self.dir}/folder': "), err)
        self.assertTrue(os.path.exists(keep))

        m = self.make("m.gguf", b"m")
        self.assertEqual(c.err("rename_model", {"oldPath": m, "newName": "keep.gguf"}),
                         IO + "Target file 'keep.gguf' already exists")
        self.assertEqual(c.err("rename_model", {"oldPath": m, "newName": "folder"}),
                         IO + "Target file 'folder' already exists")
        # A new name that would put the file in another folder is refused; the file stays.
        for bad in ("sub/x.gguf", "../x.gguf", ".."):
            self.assertEqual(c.err("rename_model", {"oldPath": m, "newName": bad}),
                             IO + f"Invalid file name '{bad}': a new name cannot hold '/' "
                             "or be '.' or '..'")
        self.assertTrue(os.path.isfile(m))
        self.assertIsNone(c.ok("rename_model", {"oldPath": m, "newName": "Ωmega.gguf"}))
        moved = os.path.join(self.dir, "new", "nested", "Ωmega.gguf")
        self.assertIsNone(c.ok("move_file", {"source": os.path.join(self.dir, "Ωmega.gguf"),
                                             "destination": moved}))
        self.assertTrue(os.path.isfile(moved))
        # A file already at the destination stays; the move is refused.
        err = c.err("move_file", {"source": moved, "destination": keep})
        self.assertEqual(err, IO + f"Failed to move file: '{keep}' already exists")
        with open(keep, "rb") as f:
            self.assertEqual(f.read(), b"k")
        self.assertTrue(os.path.isfile(moved))

    def test_open_file_and_directory(self):
        c = self.console
        f = self.make("sub/m.bin")
        before = len(c.other)
        self.assertIsNone(c.ok("open_file", {"path": f}))
        self.assertIsNone(c.ok("open_directory", {"path": f}))
        self.assertIsNone(c.ok("open_directory", {"path": os.path.join(self.dir, "sub") + "/"}))
        c.wait_for(lambda: len(c.other) >= before + 3, 10, "open lines")
        opened = [o["open"] for o in c.other[before:] if "open" in o]
        self.assertEqual(opened, [f, os.path.join(self.dir, "sub"), self.dir])
        err = c.err("open_file", {"path": os.path.join(self.dir, "missing.bin")})
        self.assertTrue(err.startswith(IO + "Failed to open file: "), err)

    def test_argument_errors(self):
        c = self.console
        self.assertEqual(
            c.err("delete_models", {"paths": "x"}),
            "invalid args `paths` for command `delete_models`: invalid type: string \"x\", "
            "expected a sequence")
        self.assertEqual(
            c.err("rename_model", {"oldPath": "/x"}),
            "invalid args `newName` for command `rename_model`: "
            "command rename_model missing required key newName")


if __name__ == "__main__":
    unittest.main()
