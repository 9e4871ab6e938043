"""A folder on a small disk of its own that a check fills up and frees again: a tmpfs mounted over
it (so root only), and a ballast file that takes every byte left."""
import errno
import os
import subprocess


def mount_tmpfs(folder, options, what):
    """Mounts a tmpfs with these options over the folder (made first); False, said why, when it
    cannot be (not root, or the mount refused)."""
    os.makedirs(folder, exist_ok=True)
    if os.geteuid() != 0:
        print("SKIP: %s: mounting a tmpfs needs root" % what)
        return False
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder], capture_output=True, text=True)
    if mounted.returncode != 0:
        print("SKIP: %s: the tmpfs could not be mounted: %s" % (what, mounted.stderr.strip()))
        return False
    return True


def unmount(folder):
    subprocess.run(["umount", "-l", folder])


def fill(folder):
    """A ballast file that takes every byte left on the folder's disk; its path."""
    ballast = os.path.join(folder, "ballast.bin")
    with open(ballast, "wb", buffering=0) as f:
        for size in (1 << 20, 4096, 1):
            try:
                while True:
                    f.write(b"\0" * size)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
    return ballast
