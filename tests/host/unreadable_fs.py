"""Files whose bytes the disk cannot read: a FUSE file system whose files can be found and opened but
answer every read with EIO, as a disk's damaged blocks do. A check links a file of the run folder to
one of them.

    unreadable_fs.py MOUNTPOINT NAME...

Runs in the foreground until it is unmounted (umount MOUNTPOINT). Needs root and fusepy."""
import errno
import os
import stat
import subprocess
import sys
import time

from carvelin import wait_for

SIZE = 4096  # what each file claims to hold


class UnreadableFiles:
    """The mounted file system (UnreadableFiles(folder, names).mount()), in a folder of its own."""

    def __init__(self, folder, names):
        self.mount_point, self.names = folder, list(names)
        os.makedirs(folder, exist_ok=True)
        self.proc = None

    def mount(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.abspath(__file__), self.mount_point] + self.names)
        wait_for(lambda: os.path.ismount(self.mount_point) or self.proc.poll() is not None, timeout=20)
        if not os.path.ismount(self.mount_point):
            raise SystemExit("FAIL: the file system of unreadable files did not mount")
        return self

    def path(self, name):
        return os.path.join(self.mount_point, name)

    def unmount(self):
        if subprocess.run(["umount", self.mount_point], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", self.mount_point])
        self.proc.wait(timeout=20)


def available():
    """Why the file system cannot be mounted here (not root, no /dev/fuse, no fusepy); None when it can."""
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        return "mounting a FUSE file system needs root and /dev/fuse"
    if subprocess.run(["/usr/bin/python3", "-c", "import fusepy"], capture_output=True).returncode != 0:
        return "python3-fusepy missing"
    return None


def serve(mount_point, names):
    from fusepy import FUSE, FuseOSError, Operations

    class Unreadable(Operations):
        def __init__(self):
            self.names = set(names)
            self.now = time.time()

        def getattr(self, path, fh=None):
            times = {"st_atime": self.now, "st_mtime": self.now, "st_ctime": self.now}
            if path == "/":
                return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, **times)
            if path[1:] in self.names:
                return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=SIZE, **times)
            raise FuseOSError(errno.ENOENT)

        def readdir(self, path, fh):
            return [".", ".."] + sorted(self.names)

        def open(self, path, flags):
            if path[1:] not in self.names:
                raise FuseOSError(errno.ENOENT)
            if flags & (os.O_WRONLY | os.O_RDWR):
                raise FuseOSError(errno.EROFS)
            return 0

        def read(self, path, size, offset, fh):
            raise FuseOSError(errno.EIO)

    FUSE(Unreadable(), mount_point, foreground=True)


if __name__ == "__main__":
    serve(sys.argv[1], sys.argv[2:])
