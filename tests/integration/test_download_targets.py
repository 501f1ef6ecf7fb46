"""One file, one task: targets compared by the file they name on disk (links, a folder that
ignores case), names and folders a file system cannot take refused before anything is fetched.

The case-insensitive folders are real file systems: an exFAT image on a loop device and a FAT
image, both through FUSE (exfat-fuse, fusefat). A test skips, saying why, where the machine
refuses the mount."""
import os
import subprocess
import unittest

from download_support import REPO, DownloadCase, sha256_file
from fuse_mounts import mount_exfat, mount_fat

SIZE = 300_000
HELD = "下载失败: Another download is saving to "
TWICE = "下载失败: Two files of the batch would be saved as "


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True)


class TargetsCase(DownloadCase):
    def spec(self, name, rename=None):
        return {"filename": name, "size": SIZE, "rename_to": rename}

    def start(self, files, save):
        """The batch's answer line: {"ok": ids} or {"err": text}."""
        return self.console.call("start_download_batch",
                                 {"repoId": REPO, "files": files, "saveDir": save})

    def slow(self, *names):
        """Held half-way at the hub until let_go(), so that their tasks still hold their files
        while the cases run."""
        self.held_names = names
        for n in names:
            self.hold(n, SIZE // 2)
        return {n: self.serve(n, SIZE) for n in names}

    def let_go(self):
        for n in self.held_names:
            self.release(n)


class LinkedFoldersTest(TargetsCase):
    def test_a_file_reached_through_a_link_is_held_once(self):
        real = os.path.join(self.home.root, "dl")
        os.makedirs(os.path.join(real, "real"))
        os.symlink(real, os.path.join(self.home.root, "dlsym"))
        os.symlink("real", os.path.join(real, "ln"))
        sym = os.path.join(self.home.root, "dlsym")
        shas = self.slow("model.bin", "a.bin", "b.bin", "real/c.bin", "d.bin")
        self.start_console()
        [model] = self.batch([("model.bin", SIZE, shas["model.bin"])], save=real)
        cases = [
            # (label, files, save folder, the refusal, ids the answer would have)
            ("a batch through a linked save folder", [self.spec("model.bin")], sym,
             HELD + os.path.join(sym, "model.bin")),
            ("a linked sub-folder in the name, one batch",
             [self.spec("a.bin", "real/a.bin"), self.spec("b.bin", "ln/a.bin")], real,
             HELD + os.path.join(real, "ln/a.bin")),
            ("a linked sub-folder in the name, another batch", [self.spec("b.bin", "ln/a.bin")],
             real, HELD + os.path.join(real, "ln/a.bin")),
            ("a linked folder and a linked sub-folder", [self.spec("real/c.bin")], sym,
             None),
            ("the same through both links", [self.spec("d.bin", "ln/c.bin")], sym,
             HELD + os.path.join(sym, "ln/c.bin")),
        ]
        kept = {model: "model.bin"}
        for label, files, save, refusal in cases:
            with self.subTest(label):
                line = self.start(files, save)
                if refusal is None:
                    kept[line["ok"][0]] = files[0]["filename"]
                    continue
                self.assertEqual(line.get("err"), refusal)
        # The files before a refused one in its batch went on: real/a.bin is a task too.
        for t in self.tasks().values():
            if t["id"] not in kept:
                kept[t["id"]] = t["filename"]
        self.assertEqual(sorted(kept.values()), ["a.bin", "model.bin", "real/c.bin"])
        self.let_go()
        for task_id in kept:
            self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(real, "model.bin")), shas["model.bin"])
        self.assertEqual(sha256_file(os.path.join(real, "real", "a.bin")), shas["a.bin"])
        self.assertEqual(sha256_file(os.path.join(real, "real", "c.bin")), shas["real/c.bin"])
        # Once the tasks have ended their files are free again (here: taken, so "exists").
        self.assertEqual(self.console.err("start_download_batch",
                                          {"repoId": REPO, "saveDir": sym,
                                           "files": [self.spec("model.bin")]}),
                         "文件已存在: File already exists: model.bin")

    def test_an_import_and_a_resume_see_the_file_through_a_link(self):
        real = os.path.join(self.home.root, "dl")
        os.makedirs(real)
        os.symlink(real, os.path.join(self.home.root, "dlsym"))
        sym = os.path.join(self.home.root, "dlsym")
        sha = self.slow("t.bin")["t.bin"]
        self.start_console()
        [first] = self.batch([("t.bin", SIZE, sha)], save=real)
        # A side file in the linked folder naming the same file.
        old = "3c1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3"
        with open(os.path.join(sym, f"{old}.part.meta"), "w") as f:
            f.write('{"schema_version":1,"downloaded_bytes":0,"total_size":%d,'
                    '"final_path":"%s","part_path":"%s","sha256_expected":null,'
                    '"repo_id":"%s","filename":"t.bin"}'
                    % (SIZE, os.path.join(sym, "t.bin"), os.path.join(sym, f"{old}.part"), REPO))
        open(os.path.join(sym, f"{old}.part"), "wb").close()
        self.assertEqual(self.console.err("import_unfinished_download",
                                          {"metaPath": os.path.join(sym, f"{old}.part.meta")}),
                         HELD + os.path.join(sym, "t.bin"))
        self.let_go()
        self.assertEqual(self.wait_final(first)["type"], "completed")
        # The first has ended: the file is free, and an import now only meets the file in place.
        self.assertEqual(sha256_file(os.path.join(real, "t.bin")), sha)


class OneFolderReachedTwoWaysTest(TargetsCase):
    def test_a_folder_named_by_dotdot_after_a_link_is_the_one_the_kernel_reaches(self):
        base = self.home.root
        for d in ("real/dl", "real/sub", "x", "dl/deep/inner"):
            os.makedirs(os.path.join(base, d))
        # "x/lnk/.." is "real", not "x"; "dl/ln/.." is "dl/deep", not "dl".
        os.symlink(os.path.join(base, "real/sub"), os.path.join(base, "x/lnk"))
        os.symlink(os.path.join(base, "dl/deep/inner"), os.path.join(base, "dl/ln"))
        shas = self.slow("a.bin", "b.bin", "c.bin")
        self.start_console()
        cases = [
            # (label, first save folder, second save folder, name, name of the second)
            ("an existing folder after the link's ..", "real/dl", "x/lnk/../dl", "a.bin",
             "a.bin"),
            ("the link's .. itself as the save folder", "dl/deep", "dl/ln/..", "b.bin", "b.bin"),
            ("a folder yet to be made after the link's ..", "real/new", "x/lnk/../new", "c.bin",
             "c.bin"),
        ]
        kept = {}
        for label, first, second, name, again in cases:
            with self.subTest(label):
                line = self.start([self.spec(name)], os.path.join(base, first))
                kept[line["ok"][0]] = os.path.join(base, first, name)
                self.assertEqual(
                    self.start([self.spec(again)], os.path.join(base, second)).get("err"),
                    HELD + os.path.join(base, second, again))
        self.let_go()
        for task_id, path in kept.items():
            self.assertEqual(self.wait_final(task_id)["type"], "completed")
            self.assertEqual(sha256_file(path), shas[os.path.basename(path)])


    def test_a_bind_mount_of_the_save_folder_is_the_same_folder(self):
        real = os.path.join(self.home.root, "real")
        bound = os.path.join(self.home.root, "bound")
        os.makedirs(os.path.join(real, "deep"))
        os.makedirs(bound)
        r = run("mount", "--bind", os.path.join(real, "deep"), bound)
        if r.returncode:
            self.skipTest(f"cannot make a bind mount: {r.stderr.strip()}")
        self.addCleanup(run, "umount", "-l", bound)
        shas = self.slow("a.bin", "b.bin")
        self.start_console()
        cases = [
            # (label, first save folder, second, name): the second batch is refused
            ("the bound folder", "real/deep", "bound", "a.bin"),
            ("a folder yet to be made in it", "bound/new", "real/deep/new", "b.bin"),
        ]
        kept = {}
        for label, first, second, name in cases:
            with self.subTest(label):
                [task] = self.start([self.spec(name)], os.path.join(self.home.root, first))["ok"]
                kept[task] = os.path.join(self.home.root, first, name)
                self.assertEqual(
                    self.start([self.spec(name)], os.path.join(self.home.root, second)).get("err"),
                    HELD + os.path.join(self.home.root, second, name))
        self.let_go()
        for task_id, path in kept.items():
            self.assertEqual(self.wait_final(task_id)["type"], "completed")
            self.assertEqual(sha256_file(path), shas[os.path.basename(path)])


class RefusedJournalTest(TargetsCase):
    def test_a_batch_refused_for_its_journal_holds_nothing_after(self):
        small = os.path.join(self.home.root, "small")
        os.makedirs(small)
        r = run("mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", small)
        if r.returncode:
            self.skipTest(f"cannot mount a small tmpfs: {r.stderr.strip()}")
        self.addCleanup(run, "umount", "-l", small)
        save = os.path.join(small, "dl")
        os.makedirs(save)
        filler = os.path.join(small, "filler")
        run("dd", "if=/dev/zero", f"of={filler}", "bs=4k")
        sha = self.serve("x.bin", 3000)
        self.start_console()
        spec = [{"filename": "x.bin", "size": 3000}]
        line = self.start(spec, save)
        self.assertIn("No space left on device", line.get("err", ""))
        self.assertEqual(self.tasks(), {})
        os.remove(filler)
        [again] = self.start(spec, save)["ok"]
        self.assertEqual(self.wait_final(again)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(save, "x.bin")), sha)


class CaseInsensitiveFolderTest(TargetsCase):
    def cases_on(self, mount):
        save = os.path.join(self.home.root, "stick")
        mount(save)
        shas = self.slow("Model.gguf", "model.gguf", "Sub/x.bin", "sub/x.bin", "other.bin",
                         "OTHER.bin", "kept.bin")
        self.start_console()
        with open(os.path.join(save, "kept.bin"), "wb") as f:
            f.write(b"the user's own")
        cases = [
            # Refused as a whole, as two files of one name are: neither starts.
            ("two cases of one name, one batch",
             [self.spec("Model.gguf"), self.spec("model.gguf")], [],
             TWICE + os.path.join(save, "model.gguf")),
            ("two cases of a folder's name, one batch",
             [self.spec("Sub/x.bin"), self.spec("sub/x.bin")], [],
             TWICE + os.path.join(save, "sub/x.bin")),
            ("the first of the case twins alone", [self.spec("Model.gguf")], ["Model.gguf"],
             None),
            ("two batches", [self.spec("other.bin")], ["other.bin"], None),
            ("the second batch", [self.spec("OTHER.bin")], [],
             HELD + os.path.join(save, "OTHER.bin")),
            ("a renamed file onto another case", [self.spec("kept.bin", "MODEL.GGUF")], [],
             HELD + os.path.join(save, "MODEL.GGUF")),
            ("the other-case twin is on disk", [self.spec("kept.bin", "KEPT.bin")], [],
             "文件已存在: File already exists: KEPT.bin"),
        ]
        started = {}
        for label, files, registered, refusal in cases:
            with self.subTest(label):
                before = set(self.tasks())
                line = self.start(files, save)
                self.assertEqual(line.get("err"), refusal)
                new = {t: self.task(t)["filename"] for t in set(self.tasks()) - before}
                self.assertEqual(sorted(new.values()), registered)
                started.update(new)
        self.let_go()
        for task_id, name in started.items():
            with self.subTest(name):
                self.assertEqual(self.wait_final(task_id)["type"], "completed")
                self.assertEqual(sha256_file(os.path.join(save, name)), shas[name])
        with open(os.path.join(save, "kept.bin"), "rb") as f:
            self.assertEqual(f.read(), b"the user's own")

    def test_exfat(self):
        self.cases_on(lambda where: mount_exfat(self, where))

    def test_fat(self):
        self.cases_on(lambda where: mount_fat(self, where))


class NamesAFileSystemRefusesTest(TargetsCase):
    def refused_on(self, mount):
        save = os.path.join(self.home.root, "stick")
        mount(save)
        self.start_console()
        for ch in ':*<|"?':
            self.serve(f"a{ch}b.bin", SIZE)
        self.serve("fine.bin", SIZE)
        cases = [(f"a{ch}b.bin", None, f"a{ch}b.bin", ch) for ch in ':*<|"?']
        cases += [
            ("a folder with ':'", "d:x/y.bin", "d:x/y.bin", ":"),
            ("a control character", "a\x01b.bin", "a\x01b.bin", "U+0001"),
        ]
        for label, rename, shown, ch in cases:
            with self.subTest(label):
                name = label if rename is None else "fine.bin"
                self.assertEqual(
                    self.console.err("start_download_batch",
                                     {"repoId": REPO, "saveDir": save,
                                      "files": [self.spec(name, rename)]}),
                    f"验证错误: File name '{shown}' holds '{ch}', which the file system of "
                    f"'{save}' does not allow in a name")
        self.assertEqual(self.tasks(), {})
        self.assertEqual(self.requests(), [])
        self.assertEqual(sorted(os.listdir(save)), [])
        # A name it takes still goes.
        [ok] = self.batch([("fine.bin", SIZE)], save=save)
        self.assertEqual(self.wait_final(ok)["type"], "completed")

    def test_exfat(self):
        self.refused_on(lambda where: mount_exfat(self, where))

    def test_fat(self):
        self.refused_on(lambda where: mount_fat(self, where))

    def test_the_same_names_on_a_file_system_that_takes_them(self):
        self.start_console()
        shas = {n: self.serve(n, SIZE) for n in ("a:b.bin", "a*b.bin", 'a"b.bin')}
        ids = self.batch([(n, SIZE, sha) for n, sha in shas.items()])
        for task_id in ids:
            self.assertEqual(self.wait_final(task_id)["type"], "completed")
        for name, sha in shas.items():
            self.assertEqual(sha256_file(os.path.join(self.save, name)), sha)
        self.assertFalse([n for n in os.listdir(self.save) if n.startswith(".brisel")])


class UnwritableFolderTest(TargetsCase):
    def read_only_tmpfs(self, where):
        os.makedirs(where)
        r = run("mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", where)
        if r.returncode:
            self.skipTest(f"cannot mount a read-only tmpfs: {r.stderr.strip()}")
        self.addCleanup(run, "umount", "-l", where)

    def immutable(self, where):
        os.makedirs(where)
        r = run("chattr", "+i", where)
        if r.returncode:
            self.skipTest(f"chattr +i refused: {r.stderr.strip()}")
        self.addCleanup(run, "chattr", "-i", where)

    def test_a_folder_that_cannot_be_written_is_refused_at_the_start(self):
        self.serve("x.bin", SIZE)
        self.start_console()
        writable = os.path.join(self.home.root, "fine")
        os.makedirs(writable)
        cases = [
            ("a read-only mount as the save folder", "ro", self.read_only_tmpfs, "ro", "x.bin",
             "Read-only file system (os error 30)"),
            ("an immutable save folder", "imm", self.immutable, "imm", "x.bin",
             "Operation not permitted (os error 1)"),
            ("a read-only sub-folder of a writable save folder", "fine/sub",
             self.read_only_tmpfs, "fine", "sub/x.bin", "Read-only file system (os error 30)"),
        ]
        for label, made, make, save, name, why in cases:
            with self.subTest(label):
                folder = os.path.join(self.home.root, made)
                make(folder)
                save_dir = os.path.join(self.home.root, save)
                self.assertEqual(
                    self.console.err("start_download_batch",
                                     {"repoId": REPO, "saveDir": save_dir,
                                      "files": [self.spec("x.bin", name)]}),
                    f"IO 错误: Cannot write to directory '{folder}': {why}")
        self.assertEqual(self.tasks(), {})
        self.assertEqual(self.requests(), [])
        self.assertEqual(os.listdir(writable), ["sub"])


if __name__ == "__main__":
    unittest.main()
