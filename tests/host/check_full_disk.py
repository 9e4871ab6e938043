"""A full disk under the queue folder: the main job (scripts/main_job.py) keeps its queue folder on a
small ext4 of its own (a loop-mounted image, so root only) that a ballast file fills while a CT
study arrives, once with the object store working and once with it down. Every object the device
had a Success answer for is kept. With the store working the disk stays full for a minute, as it
would in a clinic until someone looks: the objects that have their record line are uploaded
meanwhile, the row says why the others wait (never that the study is done while they do), and
uploading the first frees the room the others need, so they follow while the ballast is still
there; what the store holds is what was sent, pixel for pixel. Then the ballast goes (and the store
comes back), the job is stopped and started again on the same folder and the device sends the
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
from main_job_run import (HostedMainJob, MainJob, decoded, log_lines, store_stamps, stored_numbers,  # noqa: E402
                          storescu_events, write_study)
import pydicom  # noqa: E402

SLICES = 60
DISK_MB = 24
# What the ballast leaves free: room for part of the study's objects, not for all of them.
LEFT_FREE = 1200 * 1024
SEND_ROUNDS = 6
# How long the disk stays full with the store working (the job runs 15 times faster than a clinic's).
HELD_FULL = 60
# With the store working: the objects of the study's first part, and how long the work server keeps
# its start registration waiting meanwhile.
FIRST_PART = 5
REGISTRATION_DELAY_MS = 6000
DISK_FULL_TEXT = "磁盘空间不足"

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


ROOM = 64 * 1024


class Hog:
    """Another program on the queue's disk: until it is told to hold it gives back room for about
    one object at a time and takes back whatever is left a moment later (so objects are written,
    and the record lines that follow their answers meet a full disk), or, with no room to give,
    takes whatever is freed; then it keeps what it has until it is told to go."""

    def __init__(self, folder, room=ROOM):
        """room: what it gives back at a time (0: nothing, it takes whatever is freed)."""
        self.room = room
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
            os.ftruncate(self.fd, max(0, size - self.room))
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


class RowWatch:
    """Reads the list's drawn texts and the store's Instance Numbers of the patient, in turn, until
    stopped: what the row said and what the store held just after."""

    def __init__(self, job, run, patient):
        self.job, self.run, self.patient = job, run, patient
        self.samples = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            texts = [str(t) for t in self.job.drawn_texts()]
            self.samples.append((time.monotonic(), texts, set(stored_numbers(self.run)[self.patient])))
            time.sleep(0.2)

    def stop(self):
        self.stopping.set()
        self.thread.join()


def same_pixels(run, study_folder):
    """Instance Numbers of the sent objects whose stored copy does not decode to the sent pixels;
    the stored objects are compressed without loss, so their pixels are the sent ones byte for
    byte."""
    sent = {}
    for name in os.listdir(study_folder):
        ds = pydicom.dcmread(os.path.join(study_folder, name))
        sent[int(ds.InstanceNumber)] = ds.pixel_array.tobytes()
    differing = set()
    for top, _, names in os.walk(os.path.join(run, "debug")):
        for name in (n for n in names if n.endswith(".dcm")):
            path = os.path.join(top, name)
            number = int(pydicom.dcmread(path, stop_before_pixels=True).InstanceNumber)
            pixels = decoded(path)
            if pixels is None or pixels.tobytes() != sent.get(number):
                differing.add(number)
    return differing


def full_while_arriving(case, run, port, queue_folder, patient, study_folder):
    """The store down and the disk filling while the study arrives; the ballast goes after a while.
    The objects answered Success."""
    ballast, debug = os.path.join(queue_folder, "ballast"), os.path.join(run, "debug")
    job = MainJob(run, port, os.path.join(run, "..", "first.err"), check)
    try:
        check(wait_for(lambda: glob.glob(os.path.join(queue_folder, "*", "dicom")), timeout=30),
              "%s: the account's folders are made" % case)
        # The store cannot be written: a file stands where its folder goes.
        shutil.rmtree(debug, ignore_errors=True)
        open(debug, "w").close()
        fill(queue_folder, ballast)
        hog = Hog(queue_folder)
        try:
            # Whether a record line meets the full disk depends on the moment: the device sends
            # again (as devices do for refused objects) until one has.
            answered, rounds = set(), 0
            while rounds < SEND_ROUNDS and not (rounds and wait_for(lambda: unrecorded(run), timeout=3)):
                answered |= acknowledged(port, study_folder)
                rounds += 1
            hog.hold()
            print("%s: %d of %d objects answered Success in %d rounds" % (case, len(answered), SLICES, rounds))
            check(0 < len(answered) < SLICES, "%s: part of the study answered Success: %d" % (case, len(answered)))
            # The record lines that met the full disk are said in the log, not dropped. Whether one
            # meets it depends on the moment; what must hold whatever happened is that no
            # acknowledged object is lost.
            met = wait_for(lambda: unrecorded(run), timeout=30)
            print("%s: record lines met the full disk: %s" % (case, bool(met)))
            # Full for a while: the study goes on with the lines that were written.
            time.sleep(10)
        finally:
            hog.go()
        os.remove(ballast)
        os.remove(debug)
        os.makedirs(debug)
        # Whatever the queue does with the space back, nothing acknowledged may go missing.
        wait_for(lambda: set(stored_numbers(run)[patient]) >= answered, timeout=30)
    finally:
        job.stop()
    return answered


def held_full(case, run, port, queue_folder, patient, study_folder):
    """The store working and the disk full for a minute, with objects answered Success whose record
    lines meet it: the first part of the study arrives and is taken by the queue, whose start
    registration the work server keeps waiting; the rest arrives meanwhile (and waits for the queue
    to let go of the study); then the disk is filled up and kept so. The objects answered Success."""
    ballast = os.path.join(queue_folder, "ballast")
    parts = [os.path.join(run, "..", "part%d" % i) for i in (1, 2)]
    for i, part in enumerate(parts):
        os.makedirs(part)
        for name in sorted(os.listdir(study_folder))[FIRST_PART * i:FIRST_PART if i == 0 else SLICES]:
            os.symlink(os.path.join(study_folder, name), os.path.join(part, name))
    # The check is the host, to read what the row draws.
    job = HostedMainJob(run, port)
    watch = None
    try:
        check(wait_for(lambda: glob.glob(os.path.join(queue_folder, "*", "dicom")), timeout=30),
              "%s: the account's folders are made" % case)
        job.script("/cbct/savectdata", {"delay": REGISTRATION_DELAY_MS})
        answered = acknowledged(port, parts[0])
        check(wait_for(lambda: job.calls("/cbct/savectdata"), timeout=60), "%s: the queue takes the study" % case)
        answered |= acknowledged(port, parts[1])
        check(answered == set(range(1, SLICES + 1)), "%s: every object answered Success: %d" % (case, len(answered)))
        # Filled up, and kept so: the hog takes what the ballast left and, until the record lines
        # meet the full disk, whatever the first upload frees.
        fill(queue_folder, ballast)
        hog = Hog(queue_folder, room=0)
        full_since = time.monotonic()
        watch = RowWatch(job, run, patient)
        try:
            # Full for a minute with the store working: once the queue lets go of the study, the
            # record lines of the objects that waited meet the full disk; the study goes with what
            # is recorded, whose upload frees the room the others need, and they follow.
            met = wait_for(lambda: unrecorded(run), timeout=HELD_FULL)
            hog.hold()
            met_at = time.monotonic()
            check(met, "%s: record lines meet the full disk" % case)
            followed = wait_for(lambda: set(stored_numbers(run)[patient]) >= answered,
                                timeout=max(0, full_since + HELD_FULL - time.monotonic()))
            stored_full = set(stored_numbers(run)[patient])
            time.sleep(max(0, full_since + HELD_FULL - time.monotonic()))
            watch.stop()
            check(followed, "%s: every acknowledged object stored while the disk stays full: %d of %d"
                  % (case, len(answered & stored_full), len(answered)))
            said = [texts for _, texts, _ in watch.samples if any(DISK_FULL_TEXT in t for t in texts)]
            check(said, "%s: the row says the disk is full while objects wait: %r"
                  % (case, watch.samples[-1][1] if watch.samples else None))
            done_early = [(texts, sorted(answered - held)) for at, texts, held in watch.samples
                          if at > met_at and "完成" in texts and not held >= answered]
            check(not done_early, "%s: the row never says done while objects wait: %r" % (case, done_early[:1]))
        finally:
            watch.stop()
            hog.go()
        os.remove(ballast)
        check(wait_for(lambda: set(stored_numbers(run)[patient]) >= answered, timeout=30),
              "%s: every acknowledged object stored once the space is back" % case)
        differing = same_pixels(run, study_folder)
        check(not differing, "%s: the stored objects hold the sent pixels: %r" % (case, sorted(differing)))
    finally:
        job.stop()
    return answered


def unrecorded(run):
    """The log says that record lines met the full disk."""
    return any("have no record line" in line and "No space left" in line for line in log_lines(run))


for case, first_run in (("store working", held_full), ("store down", full_while_arriving)):
    with tempfile.TemporaryDirectory() as scratch:
        run, port = os.path.join(scratch, "run"), free_port()
        queue_folder = os.path.join(run, "tempfile")
        patient = case.replace(" ", "-")
        study_folder = os.path.join(scratch, "study")
        write_study(study_folder, SLICES, patient_id=patient)
        mounted_disk(os.path.join(scratch, "queue.img"), queue_folder)
        try:
            answered = first_run(case, run, port, queue_folder, patient, study_folder)

            again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
            try:
                kept = lambda: set(stored_numbers(run)[patient]) >= answered  # noqa: E731
                check(wait_for(kept, timeout=120), "%s: every acknowledged object in the store after the restart: %d of %d"
                      % (case, len(answered & set(stored_numbers(run)[patient])), len(answered)))
                wait_for(lambda: again.open_jobs() == 0, timeout=60)
                before = store_stamps(run)
                resent = acknowledged(port, study_folder)
                check(resent == set(range(1, SLICES + 1)), "%s: the resend answered Success: %d" % (case, len(resent)))
                whole = lambda: len(stored_numbers(run)[patient]) == SLICES  # noqa: E731
                check(wait_for(whole, timeout=120), "%s: the whole study in the store after the resend: %d"
                      % (case, len(stored_numbers(run)[patient])))
                check(wait_for(lambda: again.open_jobs() == 0, timeout=60), "%s: no open job after the resend: %r"
                      % (case, again.open_jobs()))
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
