"""A full disk under the queue folder: the main job (scripts/main_job.py) keeps its queue folder on a
small ext4 of its own (a loop-mounted image, so root only) that a ballast file fills while a CT
study arrives, once with the object store working and once with it down. Every object the device
had a Success answer for is kept: the host is told that the disk is full, the ballast goes (and the
store comes back), the job is stopped and started again on the same folder and the device sends the
whole study again. Every object then reaches the store once: those stored before the resend are not
stored again. Whether a record line meets the full disk depends on the moment: the device sends
again (up to SEND_ROUNDS times) until the log says one has, and the check prints whether it did."""
import errno
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import MainJob, log_lines, store_stamps, stored_numbers, storescu_events, write_study  # noqa: E402

SLICES = 60
DISK_MB = 24
# What the ballast leaves free: room for part of the study's objects, not for all of them.
LEFT_FREE = 1200 * 1024
SEND_ROUNDS = 6

if os.geteuid() != 0:
    print("SKIP: the queue folder's small disk is a loop-mounted ext4 image, which needs root")
    sys.exit(77)
for tool in ("mkfs.ext4", "mount", "umount"):
    if not shutil.which(tool):
        print("SKIP: %s missing" % tool)
        sys.exit(77)

checks = Checks()
check = checks.check


def mounted_disk(image, folder):
    """A fresh ext4 of DISK_MB at folder, with no blocks kept back for root (the job runs as root);
    small blocks, so that more record lines need a new one."""
    with open(image, "wb") as f:
        f.truncate(DISK_MB * 1024 * 1024)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", "-b", "1024", image], check=True)
    os.makedirs(folder, exist_ok=True)
    made = subprocess.run(["mount", "-o", "loop", image, folder], capture_output=True, text=True)
    if made.returncode != 0:
        print("SKIP: a loop device cannot be mounted here: %s" % made.stderr.strip())
        sys.exit(77)


def fill(folder, ballast):
    """Writes the ballast until only LEFT_FREE is left on the folder's disk."""
    disk = os.statvfs(folder)
    size = disk.f_bavail * disk.f_frsize - LEFT_FREE
    with open(ballast, "wb") as f:
        chunk = b"\0" * (1024 * 1024)
        while size > 0:
            f.write(chunk[:min(size, len(chunk))])
            size -= len(chunk)
        f.flush()
        os.fsync(f.fileno())


class Hog:
    """Another program on the queue's disk: while the study arrives it gives back room for about
    one object at a time and takes back whatever is left a moment later (so objects are written,
    and the record lines that follow their answers meet a full disk), then keeps the disk full
    until it is told to go."""
    ROOM = 64 * 1024

    def __init__(self, folder):
        self.path = os.path.join(folder, "hog")
        self.holding = threading.Event()
        self.gone = threading.Event()
        self.fd = os.open(self.path, os.O_WRONLY | os.O_CREAT)
        self._take_all()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _take_all(self):
        for chunk in (b"\0" * 65536, b"\0" * 4096, b"\0" * 1024):
            try:
                while True:
                    os.lseek(self.fd, 0, os.SEEK_END)
                    os.write(self.fd, chunk)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise

    def _run(self):
        while not self.holding.is_set():
            size = os.fstat(self.fd).st_size
            os.ftruncate(self.fd, max(0, size - self.ROOM))
            time.sleep(0.01)
            self._take_all()
            time.sleep(0.01)
        self.gone.wait()

    def hold(self):
        self.holding.set()

    def go(self):
        self.holding.set()
        self.gone.set()
        self.thread.join()
        os.close(self.fd)
        os.remove(self.path)


def acknowledged(port, folder):
    """Sends the folder's study; the Instance Numbers answered Success."""
    return {n for event, n in storescu_events(port, folder, ["--no-halt"]) if event == "stored"}


def no_open_job(job):
    return '"count":"0"' in "".join(job.lines[-3:])


for case, store_down in (("store working", False), ("store down", True)):
    with tempfile.TemporaryDirectory() as scratch:
        run, port = os.path.join(scratch, "run"), free_port()
        queue_folder, debug = os.path.join(run, "tempfile"), os.path.join(run, "debug")
        ballast = os.path.join(queue_folder, "ballast")
        patient = case.replace(" ", "-")
        study_folder = os.path.join(scratch, "study")
        write_study(study_folder, SLICES, patient_id=patient)
        mounted_disk(os.path.join(scratch, "queue.img"), queue_folder)
        try:
            job = MainJob(run, port, os.path.join(scratch, "first.err"), check)
            try:
                check(wait_for(lambda: glob.glob(os.path.join(queue_folder, "*", "dicom")), timeout=30),
                      "%s: the account's folders are made" % case)
                if store_down:
                    # The store cannot be written: a file stands where its folder goes.
                    shutil.rmtree(debug, ignore_errors=True)
                    open(debug, "w").close()
                fill(queue_folder, ballast)
                hog = Hog(queue_folder)
                try:
                    # Whether a record line meets the full disk depends on the moment: the device
                    # sends again (as devices do for refused objects) until one has.
                    unrecorded = lambda: any("have no record line" in line and "No space left" in line  # noqa: E731
                                             for line in log_lines(run))
                    answered, rounds = set(), 0
                    while rounds < SEND_ROUNDS and not (rounds and wait_for(unrecorded, timeout=3)):
                        answered |= acknowledged(port, study_folder)
                        rounds += 1
                    hog.hold()
                    print("%s: %d of %d objects answered Success in %d rounds" % (case, len(answered), SLICES, rounds))
                    check(0 < len(answered) < SLICES, "%s: part of the study answered Success: %d" % (case, len(answered)))
                    # The record lines that met the full disk are said in the log, not dropped. Whether
                    # one meets it depends on the moment (with the store working the queue takes the
                    # study early and its later objects wait in memory; a loaded machine stretches the
                    # gaps): what must hold whatever happened is that no acknowledged object is lost.
                    met = wait_for(unrecorded, timeout=30)
                    print("%s: record lines met the full disk: %s" % (case, bool(met)))
                    # Full for a while: the study goes on with the lines that were written.
                    time.sleep(10)
                finally:
                    hog.go()
                os.remove(ballast)
                if store_down:
                    os.remove(debug)
                    os.makedirs(debug)
                # Whatever the queue does with the space back, nothing acknowledged may go missing.
                wait_for(lambda: set(stored_numbers(run)[patient]) >= answered, timeout=30)
            finally:
                job.stop()

            again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
            try:
                kept = lambda: set(stored_numbers(run)[patient]) >= answered  # noqa: E731
                check(wait_for(kept, timeout=120), "%s: every acknowledged object in the store after the restart: %d of %d"
                      % (case, len(answered & set(stored_numbers(run)[patient])), len(answered)))
                wait_for(lambda: no_open_job(again), timeout=60)
                before = store_stamps(run)
                resent = acknowledged(port, study_folder)
                check(resent == set(range(1, SLICES + 1)), "%s: the resend answered Success: %d" % (case, len(resent)))
                whole = lambda: len(stored_numbers(run)[patient]) == SLICES  # noqa: E731
                check(wait_for(whole, timeout=120), "%s: the whole study in the store after the resend: %d"
                      % (case, len(stored_numbers(run)[patient])))
                check(wait_for(lambda: no_open_job(again), timeout=60), "%s: no open job after the resend" % case)
                time.sleep(1)
                counts = stored_numbers(run)[patient]
                check(all(c == 1 for c in counts.values()), "%s: each object stored once: %r" % (case, counts))
                after = store_stamps(run)
                again_stored = [p for p, stamp in before.items() if after.get(p) != stamp]
                check(not again_stored, "%s: no object stored again by the resend: %r" % (case, again_stored[:3]))
            finally:
                again.stop()
        finally:
            subprocess.run(["umount", "-l", queue_folder])

checks.finish("acknowledged objects kept through a full queue disk, with the store working and down")
