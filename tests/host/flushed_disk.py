"""A run folder's disk that keeps only what was flushed: a backing folder seen through
flushed_fs.py at a mount point, unmounted with or without a power cut. Needs root and fusepy."""
import os
import subprocess
import time

from carvelin import wait_for

FLUSHED_FS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "flushed_fs.py")


class FlushedDisk:
    """The run folder's disk: a backing folder seen through flushed_fs.py at a mount point."""

    def __init__(self, scratch, ignore_folder_flushes=False):
        self.backing, self.mount_point = os.path.join(scratch, "disk"), os.path.join(scratch, "mnt")
        self.marker = os.path.join(scratch, "cut")
        self.ignore_folder_flushes = ignore_folder_flushes
        os.makedirs(self.backing)
        os.makedirs(self.mount_point)
        self.proc = None

    def mount(self):
        command = ["/usr/bin/python3", FLUSHED_FS, self.backing, self.mount_point, "--cut-marker", self.marker]
        self.proc = subprocess.Popen(command + (["--ignore-folder-flushes"] if self.ignore_folder_flushes else []))
        wait_for(lambda: os.path.ismount(self.mount_point) or self.proc.poll() is not None, timeout=20)
        if not os.path.ismount(self.mount_point):
            raise SystemExit("FAIL: the flushed-state file system did not mount")

    def unmount(self, cut):
        """Unmounts; with cut, what the disk had not been told to keep is gone."""
        if cut:
            open(self.marker, "w").close()
        deadline = time.monotonic() + 20
        while subprocess.run(["umount", self.mount_point], capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                subprocess.run(["umount", "-l", self.mount_point])
                break
            time.sleep(0.1)
        self.proc.wait(timeout=60)
        if cut:
            os.unlink(self.marker)

    def release(self):
        """After a failed check: the mount and its process gone, whatever state they are in."""
        if os.path.ismount(self.mount_point):
            subprocess.run(["umount", "-l", self.mount_point])
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
