"""Downloads whose folder moved: a side file and its partial file copied to another folder or
disk (or a stick mounted again elsewhere) are taken up there, their final name taken into the
side file's own folder; a partial file on another disk than its final folder is copied there;
and a batch into a folder the next start could not find is refused."""
import json
import os
import shutil
import unittest

from download_support import REPO, DownloadCase, meta_text, sha256_file
from test_download_disk_full import NO_SPACE, fill, mount_small

SIZE = 1_000_000
HELD = 400_000
OLD_ID = "0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3"
MOVED = "final path is taken into its folder"


class MovedDownloadsTest(DownloadCase):
    time_scale = "0.2"

    def unfinished(self, folder, name):
        """A paused download of `name` as the program leaves it in `folder`: its partial file
        with HELD bytes and its side file, which names its final path in `folder`."""
        os.makedirs(folder, exist_ok=True)
        sha = self.serve(name, SIZE)
        part = os.path.join(folder, f"{OLD_ID}.part")
        with open(part, "wb") as f:
            f.write(self.content(name, SIZE)[:HELD])
        meta = part + ".meta"
        with open(meta, "w", encoding="utf-8") as f:
            f.write(meta_text(HELD, SIZE, os.path.join(folder, name), part, sha, name))
        return part, meta, sha

    def completes_at(self, task_id, final, sha):
        before = len(self.requests())
        self.console.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(self.requests()[before]["headers"].get("Range"), f"bytes={HELD}-")
        self.assertEqual(sha256_file(final), sha)

    def test_an_import_takes_a_moved_pair_into_its_own_folder(self):
        # (label, where the side file goes, whether the partial file goes with it, the same
        # file system or another one)
        cases = [
            ("both copied to another folder", "copy", True, False),
            ("both copied onto another file system", "disk", True, True),
            ("the side file alone moved onto another file system", "alone", False, True),
        ]
        self.start_console()
        for k, (label, where, with_part, other_fs) in enumerate(cases):
            with self.subTest(label):
                name = f"m{k}.bin"
                origin = os.path.join(self.home.root, f"origin{k}")
                part, meta, sha = self.unfinished(origin, name)
                dest = os.path.join(self.home.root, where)
                if other_fs:
                    mount_small(self, dest, "4m")
                else:
                    os.makedirs(dest)
                if with_part:
                    shutil.copy2(part, dest)
                    shutil.copy2(meta, dest)
                else:
                    shutil.move(meta, dest)
                moved_meta = os.path.join(dest, os.path.basename(meta))
                new_id = self.console.ok("import_unfinished_download", {"metaPath": moved_meta})
                final = os.path.join(dest, name)
                task = self.task(new_id)
                self.assertEqual((task["save_path"], task["downloaded_size"]), (final, HELD))
                self.assertEqual(sorted(os.listdir(dest)), [f"{new_id}.part", f"{new_id}.part.meta"])
                with open(os.path.join(dest, f"{new_id}.part.meta"), encoding="utf-8") as f:
                    record = json.load(f)
                self.assertEqual((record["final_path"], record["part_path"]),
                                 (final, os.path.join(dest, f"{new_id}.part")))
                self.assertEqual(os.path.getsize(os.path.join(dest, f"{new_id}.part")), HELD)
                # A copy leaves the original as it was; a partial file taken from another disk
                # is gone from there.
                self.assertEqual(sorted(os.listdir(origin)),
                                 sorted([os.path.basename(part), os.path.basename(meta)])
                                 if with_part else [])
                self.assertEqual(len(self.log_lines(MOVED)), k + 1)
                self.completes_at(new_id, final, sha)
                self.assertFalse(os.path.exists(os.path.join(origin, name)))

    def test_a_final_path_outside_both_folders_is_still_refused(self):
        # Moved or not, a side file never names a file outside its own folder through the
        # folder it came from: only a final path inside that folder is taken along.
        self.start_console()
        origin = os.path.join(self.home.root, "origin")
        part, meta, _ = self.unfinished(origin, "m.bin")
        dest = os.path.join(self.home.root, "copy")
        os.makedirs(dest)
        shutil.copy2(part, dest)
        elsewhere = os.path.join(self.home.root, "elsewhere", "m.bin")
        with open(os.path.join(dest, os.path.basename(meta)), "w", encoding="utf-8") as f:
            f.write(meta_text(HELD, SIZE, elsewhere, part, None, "m.bin"))
        err = self.console.err("import_unfinished_download",
                               {"metaPath": os.path.join(dest, os.path.basename(meta))})
        self.assertEqual(err, "下载失败: The final path must lie in the folder of the .part.meta "
                              f"file: {elsewhere}")
        self.assertEqual(self.tasks(), {})

    def test_a_moved_download_folder_comes_back_at_the_next_start(self):
        # The download folder's unfinished downloads copied to another disk, which is named as
        # the download folder: they come back there.
        origin = os.path.join(self.home.root, "origin")
        part, meta, sha = self.unfinished(origin, "r.bin")
        dest = os.path.join(self.home.root, "stick")
        mount_small(self, dest, "4m")
        shutil.copy2(part, dest)
        shutil.copy2(meta, dest)
        os.makedirs(os.path.dirname(self.home.settings_path), exist_ok=True)
        with open(self.home.settings_path, "w", encoding="utf-8") as f:
            json.dump({"download_dir": dest}, f)
        self.start_console()
        final = os.path.join(dest, "r.bin")
        task = self.task(OLD_ID)
        self.assertEqual((task["save_path"], task["downloaded_size"]), (final, HELD))
        self.assertEqual(len(self.log_lines(MOVED)), 1)
        self.completes_at(OLD_ID, final, sha)
        self.assertEqual(self.side_files(dest), [])
        self.assertEqual(sorted(os.listdir(origin)),
                         sorted([os.path.basename(part), os.path.basename(meta)]))

    def test_a_final_folder_on_another_disk_than_the_partial_file(self):
        # The partial file lies in the save folder, the final file in a sub-folder that is
        # another file system: the file is copied there, whole and flushed, and named.
        mnt = os.path.join(self.save, "mnt")
        mount_small(self, mnt, "4m")
        self.start_console()
        cases = [
            # label, name, size, with a digest
            ("a verified file", "v.bin", SIZE, True),
            ("a small file without a digest", "s.bin", 20_000, False),
            ("a large file without a digest", "l.bin", SIZE, False),
        ]
        done = []
        for label, name, size, digest in cases:
            with self.subTest(label):
                sha = self.serve(name, size)
                [task_id] = self.batch([(name, size, sha if digest else None, f"mnt/{name}")])
                end = self.wait_final(task_id)
                self.assertEqual(end["type"], "completed", end)
                self.assertEqual(sha256_file(os.path.join(mnt, name)), sha)
                self.assertEqual(self.side_files(), [])
                done.append(name)
                self.assertEqual(sorted(os.listdir(mnt)), sorted(done))


class MovedInTheFirstSecondsTest(DownloadCase):
    def test_a_folder_moved_before_the_first_checkpoint_is_continued_where_it_went(self):
        # Until its first checkpoint a download has its partial file and its record in the
        # batch's journal, no side file (the hub holds the body before its first byte, so no
        # checkpoint comes). Its folder moved then: the task fails, the journal goes with the
        # folder and the program lets go of it, and an import of the journal (by the same
        # program, at once) or the next start there continues it; the folder at the old name
        # gets nothing, not even at the quit.
        cases = [(how, then) for how in ("mv", "mv + mkdir", "mv + a link elsewhere")
                 for then in ("import", "restart")]
        for k, (how, then) in enumerate(cases):
            with self.subTest(how=how, then=then):
                name = f"f{k}.bin"
                sha = self.serve(name, SIZE)
                self.hub.set(go=False)
                self.faults({"kind": "stall", "file": f"{REPO}/{name}", "at": 0, "until": "go"})
                save = os.path.join(self.home.root, f"save{k}")
                moved = save + "-moved"
                c = self.start_console()
                [task_id] = self.batch([(name, SIZE, sha)], save=save)
                self.wait_stall_reached()
                # Made while the hub answers (with a digest, under its name from the start).
                c.wait_for(lambda: os.path.exists(os.path.join(save, f"{task_id}.part")), 30,
                           "the partial file")
                os.rename(save, moved)
                if how == "mv + mkdir":
                    os.mkdir(save)
                elif how == "mv + a link elsewhere":
                    os.mkdir(save + "-other")
                    os.symlink(save + "-other", save)
                self.hub.set(go=True)
                self.assertEqual(self.wait_final(task_id)["type"], "failed")
                [journal] = self.journals(moved)
                self.assertEqual(self.side_files(moved), [f"{task_id}.part"])
                # Bytes that reached the partial file after the record: none is vouched for.
                with open(os.path.join(moved, f"{task_id}.part"), "wb") as f:
                    f.write(b"\0" * 1000)
                if then == "import":
                    new_id = c.ok("import_unfinished_download",
                                  {"metaPath": os.path.join(moved, journal)})
                else:
                    self.assertEqual(c.close(), 0)
                    with open(self.home.settings_path, "w", encoding="utf-8") as f:
                        json.dump({"download_dir": moved}, f)
                    c = self.start_console()
                    new_id = task_id
                task = self.task(new_id)
                self.assertEqual((task["status"], task["save_path"], task["downloaded_size"]),
                                 ("Paused", os.path.join(moved, name), 0))
                self.assertEqual(self.journals(moved), [])
                before = len(self.requests())
                c.ok("resume_download", {"taskId": new_id})
                self.assertEqual(self.wait_final(new_id)["type"], "completed")
                self.assertIsNone(self.requests()[before]["headers"].get("Range"))
                self.assertEqual(sha256_file(os.path.join(moved, name)), sha)
                self.assertEqual(c.close(), 0)
                self.assertEqual(os.listdir(moved), [name])
                if os.path.exists(save):
                    self.assertEqual(os.listdir(save), [])


class FullDataFolderTest(DownloadCase):
    def test_a_folder_the_next_start_cannot_find_is_refused(self):
        # The folders outside the download folder are recorded in the data folder for the next
        # start. With the data folder full, a batch into a folder not recorded there is refused
        # (after a crash none of its files would come back); one into the download folder,
        # which every start searches, goes on; with room again the refused one goes on too.
        mount_small(self, self.home.data, "256k")
        download_folder = os.path.join(self.home.config, "com.kelvorn.brisel", "downloads")
        outside = os.path.join(self.home.root, "outside")
        # Both are unfinished at the crash: held half-way, their bytes slow enough for progress
        # events.
        for n in ("a.bin", "b.bin"):
            self.serve(n, 500_000, rate=100_000)
            self.hold(n, 250_000)
        c = self.start_console()
        filler = fill(self.home.data)
        text = c.err("start_download_batch",
                     {"repoId": REPO, "saveDir": outside,
                      "files": [{"filename": "a.bin", "size": 500_000}]})
        self.assertTrue(text.startswith(f"IO 错误: Failed to record the folder '{outside}' for "
                                        "the next start: "), text)
        self.assertTrue(text.endswith(NO_SPACE), text)
        self.assertEqual(self.tasks(), {})
        self.assertFalse(os.path.exists(outside))
        [home] = self.batch([("b.bin", 500_000)], save=download_folder)
        os.unlink(filler)
        [later] = self.batch([("a.bin", 500_000)], save=outside)
        self.wait_progress(home, 1)
        self.wait_progress(later, 1)
        c.kill()
        self.start_console()
        self.assertEqual(set(self.tasks()), {home, later})


if __name__ == "__main__":
    unittest.main()
