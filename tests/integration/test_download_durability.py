"""What a transfer keeps when things go wrong: a body that runs past its size, a crash or a quit
in the middle of a transfer, and the digest computed while the bytes stream in."""
import json
import os
import signal
import unittest

from download_support import DownloadCase, appeared, sha256_file
from fuse_mounts import mount_fat

SIZE = 3_000_000


class Durability(DownloadCase):
    time_scale = "0.2"

    def setUp(self):
        super().setUp()
        # The console's download folder when the settings name none: recovery searches it.
        self.save = os.path.join(self.home.config, "com.kelvorn.brisel", "downloads")

    def claimed(self, task_id):
        """downloaded_bytes of the task's side file, or None while it cannot be read."""
        try:
            with open(os.path.join(self.save, f"{task_id}.part.meta"), encoding="utf-8") as f:
                return json.load(f)["downloaded_bytes"]
        except (OSError, ValueError):
            return None

    def part_size(self, task_id):
        path = os.path.join(self.save, f"{task_id}.part")
        return os.path.getsize(path) if os.path.exists(path) else 0

    def engine_paused(self, task_id):
        c = self.console
        c.wait_for(lambda: sum(e["type"] == "paused" for e in c.events_for(task_id)) >= 2, 10,
                   "paused by the transfer")

    def resume_to_the_end(self, task_id, name, sha):
        """Resumes a recovered task at full speed; returns the Range its request carried."""
        task = self.task(task_id)
        self.assertEqual(task["status"], "Paused")
        self.serve(name, SIZE)
        self.release(name)
        before = len(self.requests())
        self.console.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        self.assertEqual(sha256_file(os.path.join(self.save, name)), sha)
        return self.requests()[before]["headers"].get("Range")


class BodyBoundTest(Durability):
    def test_a_body_past_the_expected_size_fails_the_task(self):
        detail = f"下载失败: Server sent more than the expected {SIZE} bytes (at least "
        cases = [
            # name, faults, the failure text
            ("chunked.bin", [{"kind": "overlong", "chunked": True, "extra": 10**12}], detail),
            ("ranged.bin", [{"kind": "drop", "at": 1_000_000, "times": 1},
                            {"kind": "overlong", "when": "range", "chunked": True,
                             "extra": 10**12}], detail),
            ("announced.bin", [{"kind": "overlong", "length": 2**40}],
             f"下载失败: Server announced {2**40} bytes for a file of {SIZE} bytes"),
        ]
        self.start_console()
        for name, faults, text in cases:
            with self.subTest(name):
                sha = self.serve(name, SIZE)
                self.faults(*[{**f, "file": f"org/model/{name}"} for f in faults])
                [task_id] = self.batch([(name, SIZE, sha)])
                end = self.wait_final(task_id)
                self.assertEqual(end["type"], "failed")
                self.assertTrue(end["error"].startswith(text), end["error"])
                self.assertEqual(self.task(task_id)["status"], {"Failed": end["error"]})
                self.assertLessEqual(self.part_size(task_id), SIZE)
                self.assertFalse(os.path.exists(os.path.join(self.save, name)))

    def test_the_listed_size_is_the_size(self):
        # Without a digest nothing else tells the file served from the file listed: a size the
        # batch gave must be the size announced and received. A size of 0 takes the server's.
        cases = [
            # label, listed, faults, the failure text (None: completes at the server's size)
            ("announced larger", 300_000, [{"kind": "overlong", "extra": 777}],
             "下载失败: Server announced 300777 bytes for a file of 300000 bytes"),
            ("announced smaller", 300_777, [],
             "下载失败: Server announced 300000 bytes for a file of 300777 bytes"),
            ("sent larger, no length", 300_000, [{"kind": "overlong", "extra": 777,
                                                  "chunked": True}],
             "下载失败: Server sent more than the expected 300000 bytes (at least "),
            ("listed as 0", 0, [], None),
            ("listed as 0, announced larger", 0, [{"kind": "overlong", "extra": 777}], None),
        ]
        self.start_console()
        for k, (label, listed, faults, text) in enumerate(cases):
            with self.subTest(label):
                name = f"sized{k}.bin"
                self.serve(name, 300_000)
                self.faults(*[{**f, "file": f"org/model/{name}"} for f in faults])
                [task_id] = self.batch([(name, listed)])
                end = self.wait_final(task_id)
                final = os.path.join(self.save, name)
                if text is None:
                    self.assertEqual(end["type"], "completed", end)
                    served = 300_000 + sum(f.get("extra", 0) for f in faults)
                    self.assertEqual(os.path.getsize(final), served)
                    self.assertEqual(self.task(task_id)["total_size"], served)
                else:
                    self.assertEqual(end["type"], "failed")
                    self.assertTrue(end["error"].startswith(text), end["error"])
                    self.assertFalse(os.path.exists(final))


class CrashAndQuitTest(Durability):
    def test_kill_9_mid_transfer_then_resume_from_the_last_checkpoint(self):
        self.start_console()
        # Side files are kept current every two seconds while bytes arrive: they come over four
        # seconds, and the rest waits at the hub until the kill.
        sha = self.serve("k.bin", SIZE, rate=600_000)
        self.hold("k.bin", 2_400_000)
        [task_id] = self.batch([("k.bin", SIZE, sha)])
        self.console.wait_for(lambda: (self.claimed(task_id) or 0) > 0, 20, "a checkpoint")
        self.console.kill()
        claimed, held = self.claimed(task_id), self.part_size(task_id)
        self.assertLessEqual(claimed, held)  # never more than the partial file holds

        self.start_console()
        self.assertEqual(self.task(task_id)["downloaded_size"], claimed)
        self.assertEqual(self.resume_to_the_end(task_id, "k.bin", sha), f"bytes={claimed}-")
        print(f"kill -9: {held} bytes held, {claimed} claimed, {held - claimed} fetched again")

    def test_quit_mid_transfer_records_every_byte(self):
        quits = {
            "exit_app": lambda c: c.request("exit_app"),
            "SIGTERM": lambda c: c.proc.send_signal(signal.SIGTERM),
            "end of input": lambda c: c.proc.stdin.close(),
        }
        for how, quit in quits.items():
            with self.subTest(how):
                self.start_console()
                name = f"q{len(self.files)}.bin"
                sha = self.serve(name, SIZE)
                self.hold(name, 1_500_000)  # until the quit (a progress event is due at 1 MiB)
                [task_id] = self.batch([(name, SIZE, sha)])
                self.wait_progress(task_id, 300_000)
                quit(self.console)
                self.assertEqual(self.console.proc.wait(20), 0)
                held = self.part_size(task_id)
                self.assertGreaterEqual(held, 300_000)
                self.assertEqual(self.claimed(task_id), held)

                self.start_console()
                self.assertEqual(self.resume_to_the_end(task_id, name, sha), f"bytes={held}-")
                self.console.close()

    def test_a_quit_on_fat_records_every_byte(self):
        # FAT through FUSE sets no modes: each rewrite of the side file must not ask it to.
        # (Without a digest: fusefat may refuse a read of a file while it grows, which the
        # digest that follows the writes makes.)
        self.save = os.path.join(self.home.root, "fat")
        mount_fat(self, self.save)
        self.start_console()
        sha = self.serve("f.bin", SIZE, rate=1_000_000)
        self.faults({"kind": "stall", "at": 2_500_000, "until": "go"})
        [task_id] = self.batch([("f.bin", SIZE)])
        self.console.wait_for(lambda: self.claimed(task_id), 30, "a checkpoint")
        self.wait_stall_reached()
        self.console.proc.stdin.close()
        self.assertEqual(self.console.proc.wait(20), 0)
        held = self.part_size(task_id)
        self.assertGreater(held, 2_000_000)
        self.assertEqual(self.claimed(task_id), held)

        self.start_console()
        self.faults()
        self.assertEqual(self.resume_to_the_end(task_id, "f.bin", sha), f"bytes={held}-")


class UnnamedFileTest(Durability):
    """A new file without a digest is received into a file that has no name until it must
    outlast the run: a small one is named at its final path once whole; a pause or a quit
    names it as the partial file first, with every byte received."""

    SMALL = 40_000  # below the write buffer: nothing is written before the end

    def hold_mid_body(self, name, taken=False):
        """taken: the bytes before the stall come in slowly enough that the engine reports them,
        and this waits until it has: under a slow build (a sanitizer's) the quit could otherwise
        come while they are still in the client's hands."""
        if taken:
            self.serve(name, self.SMALL, rate=40_000, chunk=2_000)
        else:
            self.serve(name, self.SMALL)
        self.faults({"kind": "stall", "file": f"org/model/{name}", "at": 20_000, "until": "go"})
        [task_id] = self.batch([(name, self.SMALL)])
        self.wait_stall_reached()
        if taken:
            self.wait_progress(task_id, 1)
        # Nothing but the batch's record is on disk while the bytes are held: no partial file,
        # and no side file before the first checkpoint.
        self.assertEqual(self.side_files(), [])
        self.assertEqual(len(self.journals()), 1)
        return task_id

    def finish(self, task_id, name):
        self.hub.set(go=True, faults=[])
        self.console.ok("resume_download", {"taskId": task_id})
        self.assertEqual(self.wait_final(task_id)["type"], "completed")
        with open(os.path.join(self.save, name), "rb") as f:
            self.assertEqual(f.read(), self.content(name, self.SMALL))
        self.assertEqual(self.side_files(), [])
        self.assertEqual(self.journals(), [])
        return self.requests()[-1]["headers"].get("Range")

    def kept(self, task_id):
        """The bytes the partial file holds, which its side file claims. A signal wins over
        a piece still to be handed over, so this can be less than the 20,000 read."""
        held = self.part_size(task_id)
        self.assertEqual(self.claimed(task_id), held)
        self.assertGreater(held, 0)
        self.assertLessEqual(held, 20_000)
        return held

    def test_a_pause_keeps_what_was_received(self):
        self.start_console()
        task_id = self.hold_mid_body("p.bin")
        self.console.ok("pause_download", {"taskId": task_id})
        self.engine_paused(task_id)
        held = self.kept(task_id)
        self.assertEqual(self.finish(task_id, "p.bin"), f"bytes={held}-")

    def test_a_quit_keeps_what_was_received(self):
        self.start_console()
        task_id = self.hold_mid_body("q.bin", taken=True)
        self.console.proc.stdin.close()
        self.assertEqual(self.console.proc.wait(20), 0)
        held = self.kept(task_id)
        self.start_console()
        self.assertEqual(self.task(task_id)["downloaded_size"], held)
        self.assertEqual(self.finish(task_id, "q.bin"), f"bytes={held}-")

    def test_a_crash_leaves_no_partial_file_and_the_task_comes_back_at_0(self):
        self.start_console()
        task_id = self.hold_mid_body("k.bin")
        self.console.kill()
        self.assertEqual(self.side_files(), [])
        # As for a file still waiting for its slot: it starts again from nothing, its record
        # now a side file of its own.
        self.start_console()
        task = self.task(task_id)
        self.assertEqual((task["status"], task["downloaded_size"]), ("Paused", 0))
        self.assertEqual((self.side_files(), self.journals()), ([f"{task_id}.part.meta"], []))
        self.assertIsNone(self.finish(task_id, "k.bin"))

    def test_a_file_that_appears_at_the_final_path_meanwhile_is_kept(self):
        # The file received without a name is not given the final one: it takes its partial
        # file's name, with a side file of all its bytes.
        self.start_console()
        task_id = self.hold_mid_body("r.bin")
        final = os.path.join(self.save, "r.bin")
        with open(final, "wb") as f:
            f.write(b"someone else's")
        self.hub.set(go=True)
        self.assertEqual(self.wait_final(task_id).get("error"), appeared(final))
        with open(final, "rb") as f:
            self.assertEqual(f.read(), b"someone else's")
        self.assertEqual(self.side_files(), [f"{task_id}.part", f"{task_id}.part.meta"])
        with open(os.path.join(self.save, f"{task_id}.part"), "rb") as f:
            self.assertEqual(f.read(), self.content("r.bin", self.SMALL))


class StreamedDigestTest(Durability):
    """The digest follows the partial file as it is written; each way a transfer can go ends
    with the digest of the whole file, or a mismatch when a byte is wrong."""

    def run_case(self, name, before=None, faults=(), after=None):
        self.start_console()
        sha = self.serve(name, SIZE)
        self.faults(*[{**f, "file": f"org/model/{name}"} for f in faults])
        if before:
            # Held until the pause is done; progress events are due at each MiB.
            self.hold(name, 2_400_000)
        [task_id] = self.batch([(name, SIZE, sha)])
        if before:
            self.wait_progress(task_id, 1_200_000)  # past the digest's helper threshold
            self.console.ok("pause_download", {"taskId": task_id})
            self.engine_paused(task_id)
            before(task_id)
            self.release(name)
            self.console.ok("resume_download", {"taskId": task_id})
        end = self.wait_final(task_id)
        return task_id, sha, end

    def test_the_digest_across_the_ways_a_transfer_goes(self):
        def flip_first_byte(task_id):  # bytes on disk damaged while the task was paused
            with open(os.path.join(self.save, f"{task_id}.part"), "r+b") as f:
                b = f.read(1)
                f.seek(0)
                f.write(bytes([b[0] ^ 0xFF]))

        cases = [
            # name, pause and then before resuming, faults, whether the digest matches
            ("plain.bin", None, [], True),
            ("paused.bin", lambda _id: None, [], True),
            ("dropped.bin", None, [{"kind": "drop", "at": 1_700_000, "times": 1}], True),
            ("ignored.bin", lambda _id: self.faults({"kind": "ignore_range"}), [], True),
            ("corrupt.bin", None, [{"kind": "wrong", "at": 2_500_000}], False),
            ("damaged.bin", flip_first_byte, [], False),
        ]
        for name, before, faults, matches in cases:
            with self.subTest(name):
                task_id, sha, end = self.run_case(name, before, faults)
                types = [e["type"] for e in self.console.events_for(task_id)][-2:]
                if matches:
                    self.assertEqual(types, ["verifying", "completed"])
                    self.assertEqual(sha256_file(os.path.join(self.save, name)), sha)
                else:
                    self.assertEqual(types, ["verifying", "failed"])
                    self.assertTrue(end["error"].startswith(f"SHA256 mismatch: expected {sha}, got "))
                    self.assertEqual(self.task(task_id)["status"], {"Failed": "Checksum mismatch"})
                    self.wait_gone(*self.task_files(task_id))
                    self.assertEqual(self.side_files(), [])
                self.faults()
                self.console.close()


if __name__ == "__main__":
    unittest.main()
