"""A run folder's disk that keeps only what was flushed: a backing folder seen through
flushed_fs.py at a mount point, unmounted with or without a power cut. Needs root and fusepy."""
import json
import os
import subprocess
import time

from carvelin import wait_for

FLUSHED_FS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "flushed_fs.py")


def work_done(pid):
    """What the process has done so far: its processor time and the bytes it read and wrote."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/%d/io" % pid) as f:
            io = dict(line.split(":") for line in f.read().splitlines())
        return int(fields[11]) + int(fields[12]), int(io["rchar"]), int(io["wchar"])
    except (OSError, IndexError, KeyError, ValueError):
        return None


def wait_while_working(proc, idle_limit):
    """Waits for the process to end for as long as it keeps working; gone idle_limit seconds
    without using the processor or moving a byte, it counts as hung (subprocess.TimeoutExpired)."""
    done, since = work_done(proc.pid), time.monotonic()
    while proc.poll() is None:
        time.sleep(0.2)
        now = work_done(proc.pid)
        if now != done:
            done, since = now, time.monotonic()
        elif time.monotonic() - since > idle_limit:
            raise subprocess.TimeoutExpired(proc.args, idle_limit)
    return proc.returncode


class FlushedDisk:
    """The run folder's disk: a backing folder seen through flushed_fs.py at a mount point."""

    def __init__(self, scratch, ignore_folder_flushes=False, answer_log=None, log_text_of=()):
        """answer_log: where a look-up of mark_path(name) logs what a cut then would keep, with the
        text of the files whose names end in one of log_text_of (see flushed_fs.py)."""
        self.backing, self.mount_point = os.path.join(scratch, "disk"), os.path.join(scratch, "mnt")
        self.marker = os.path.join(scratch, "cut")
        self.ignore_folder_flushes = ignore_folder_flushes
        self.answer_log, self.log_text_of = answer_log, tuple(log_text_of)
        os.makedirs(self.backing)
        os.makedirs(self.mount_point)
        self.proc = None

    def mount(self):
        command = ["/usr/bin/python3", FLUSHED_FS, self.backing, self.mount_point, "--cut-marker", self.marker]
        if self.ignore_folder_flushes:
            command.append("--ignore-folder-flushes")
        if self.answer_log:
            command += ["--answer-log", self.answer_log]
            for suffix in self.log_text_of:
                command += ["--log-text-of", suffix]
        self.proc = subprocess.Popen(command)
        wait_for(lambda: os.path.ismount(self.mount_point) or self.proc.poll() is not None, timeout=20)
        if not os.path.ismount(self.mount_point):
            raise SystemExit("FAIL: the flushed-state file system did not mount")

    def mark_path(self, name):
        """The path whose look-up logs, under name, what a cut at that moment would keep."""
        return os.path.join(self.mount_point, ".mark." + name)

    def marks(self):
        """The answer log's records, in order."""
        if not os.path.exists(self.answer_log):
            return []
        with open(self.answer_log) as log:
            return [json.loads(line) for line in log]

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
        # Cut, the process writes the flushed state of the whole disk before it ends: on a busy
        # machine that takes as long as the machine makes it, so only a process that stopped
        # working is given up on.
        wait_while_working(self.proc, idle_limit=60)
        if cut:
            os.unlink(self.marker)

    def release(self):
        """After a failed check: the mount and its process gone, whatever state they are in."""
        if os.path.ismount(self.mount_point):
            subprocess.run(["umount", "-l", self.mount_point])
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
