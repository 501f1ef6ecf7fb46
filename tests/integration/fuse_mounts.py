"""Real file systems mounted through FUSE for a test: bindfs over a folder, exFAT on a loop
device, FAT from an image. Each takes the test case, skips it saying why where the machine
refuses the mount, and unmounts (and frees the loop device) when the test ends."""
import os
import shutil
import subprocess


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True)


def _need(case, tools, missing):
    if any(shutil.which(t) is None for t in tools):
        case.skipTest(f"{missing} (scripts/setup-deps)")
    if not os.path.exists("/dev/fuse"):
        case.skipTest("no /dev/fuse on this machine")


def _image(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def mount_bindfs(case, below, where, refused="cannot mount bindfs"):
    """`below` seen at `where`; both folders are made here."""
    _need(case, ["bindfs"], "bindfs is not installed")
    os.makedirs(below)
    os.makedirs(where)
    r = run("bindfs", below, where)
    if r.returncode or not os.path.ismount(where):
        case.skipTest(f"{refused}: {r.stderr.strip()}")
    case.addCleanup(run, "umount", "-l", where)


def mount_exfat(case, where, size=64 << 20):
    """A fresh exFAT file system of `size` bytes at `where`, its image beside it."""
    _need(case, ["mkfs.exfat", "mount.exfat-fuse"],
          "exfatprogs and exfat-fuse are not installed")
    img = where + ".img"
    _image(img, size)
    r = run("mkfs.exfat", img)
    if r.returncode:
        case.skipTest(f"mkfs.exfat failed: {r.stderr.strip()}")
    r = run("losetup", "-f", "--show", img)
    if r.returncode:
        case.skipTest(f"no loop device for the exFAT image: {r.stderr.strip()}")
    dev = r.stdout.strip()
    case.addCleanup(run, "losetup", "-d", dev)
    os.makedirs(where)
    r = run("mount.exfat-fuse", dev, where)
    if r.returncode:
        case.skipTest(f"cannot mount exFAT through FUSE: {r.stderr.strip()}")
    case.addCleanup(run, "umount", "-l", where)


def mount_fat(case, where, size=64 << 20):
    """A fresh FAT file system of `size` bytes at `where`, its image beside it."""
    _need(case, ["mkfs.vfat", "fusefat"], "dosfstools and fusefat are not installed")
    img = where + ".img"
    _image(img, size)
    r = run("mkfs.vfat", img)
    if r.returncode:
        case.skipTest(f"mkfs.vfat failed: {r.stderr.strip()}")
    os.makedirs(where)
    r = run("fusefat", "-o", "rw+", img, where)
    if r.returncode or not os.path.ismount(where):
        case.skipTest(f"cannot mount FAT through FUSE: {r.stderr.strip()}")
    case.addCleanup(run, "umount", "-l", where)
