"""A power cut keeps everything that was answered: the main job (scripts/main_job.py: Carvelin, the
list's Storage SCP, the debug store) runs on a file system that keeps only what was flushed
(flushed_fs.py). The power is cut (the host killed, the disk left as a strict disk would be) at
moments across receives and uploads: right after a released association on a fresh run folder, in
the middle of an association on a used one, once the uploads are done and the jobs finished, and
in the middle of an upload. Each time the job starts again on the flushed state, and no job record
is left empty. At the end every object of every released association is in the store, decoding to
the pixels that were sent.

POWER_CUTS=long cuts at more moments (a benchmark-sized run); POWER_CUTS_IGNORE_FOLDER_FLUSHES=1
has the disk forget every folder flush, which must make this check fail."""
import os
import signal
import sys
import tempfile

import numpy
import pydicom

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from flushed_disk import FlushedDisk  # noqa: E402
from main_job import prepare  # noqa: E402
from main_job_run import MainJob, build, storescu_events, stored_numbers, write_study  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 12
LONG = os.environ.get("POWER_CUTS") == "long"
IGNORE_FOLDER_FLUSHES = os.environ.get("POWER_CUTS_IGNORE_FOLDER_FLUSHES") == "1"


def send(job, folder, kill_after=None):
    """storescu -v sends the folder over one association; with kill_after the power is cut once that
    many objects were acknowledged. The Instance Numbers storescu saw acknowledged, and whether the
    association was released."""
    acknowledged, released = [], False
    for event, number in storescu_events(job.port, folder):
        if event == "stored":
            acknowledged.append(number)
            if len(acknowledged) == kill_after:
                os.kill(job.host_pid, signal.SIGKILL)
        elif event == "releasing":
            released = True
        elif event == "exit":
            released = released and number == 0 and kill_after is None
    return acknowledged, released


class Rounds:
    """The job's runs on the disk, each ended by a power cut (or, the last, by a stop)."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.disk = FlushedDisk(scratch, IGNORE_FOLDER_FLUSHES)
        self.run = os.path.join(self.disk.mount_point, "run")
        self.port = free_port()
        self.count = 0
        self.expected = {}  # Patient ID -> Instance Numbers of a released association
        self.job = None
        # Installed, as a setup would: the library and its configuration are on the disk.
        prepare(build, os.path.join(self.disk.backing, "run"), "http://127.0.0.1:9", None)

    def start(self):
        self.disk.mount()
        self.count += 1
        self.job = MainJob(self.run, self.port, os.path.join(self.scratch, "run%d.err" % self.count), check)

    def cut(self, what):
        os.kill(self.job.host_pid, signal.SIGKILL)
        self.job.stop()
        self.disk.unmount(cut=True)
        print("power cut %d: %s" % (self.count, what), flush=True)
        # A record replaced by a rename is whole after the cut, the old one or the new one.
        for top, _, names in os.walk(os.path.join(self.disk.backing, "run", "tempfile")):
            for name in (n for n in names if n.endswith(("_State.ini", "_data.ini"))):
                size = os.path.getsize(os.path.join(top, name))
                check(size > 0, "cut %d: %s left empty" % (self.count, name))

    def stop(self):
        self.job.stop()
        self.disk.unmount(cut=False)

    def study(self, patient, kill_after=None):
        folder = os.path.join(self.scratch, patient)
        write_study(folder, SLICES, patient)
        acknowledged, released = send(self.job, folder, kill_after)
        if kill_after is None:
            check(released and len(acknowledged) == SLICES, "%s: every object answered and the association released" % patient)
        if released:
            self.expected[patient] = set(acknowledged)

    def idle(self):
        """Every job done: the list shows no open job."""
        return wait_for(lambda: self.job.open_jobs() == 0, timeout=60)

    def uploading(self, patient):
        """Once the first of the study's objects is in the store (its upload under way)."""
        return wait_for(lambda: 0 < len(stored_numbers(self.run).get(patient, ())), timeout=60)


with tempfile.TemporaryDirectory() as scratch:
    rounds = Rounds(scratch)
    try:
        rounds.start()
        rounds.study("FRESH")
        rounds.cut("a fresh run folder, right after the first association was released")

        for kill_after in ([1, SLICES // 2, SLICES - 1] if LONG else [SLICES // 2]):
            rounds.start()
            rounds.study("USED%d" % kill_after)
            rounds.study("HALF%d" % kill_after, kill_after)
            rounds.cut("a used run folder, %d objects into an association after a released one" % kill_after)

        rounds.start()
        check(rounds.idle(), "the restarted jobs finish")
        rounds.cut("every job uploaded and finished")

        for moment in (["early", "late"] if LONG else ["early"]):
            rounds.start()
            rounds.study("UPLOAD%s" % moment)
            if moment == "early":
                rounds.uploading("UPLOAD%s" % moment)
            else:
                wait_for(lambda: len(stored_numbers(rounds.run).get("UPLOADlate", ())) == SLICES, timeout=60)
            rounds.cut("the upload of a released association under way (%s)" % moment)

        rounds.start()

        def complete():
            found = stored_numbers(rounds.run)
            return all(numbers <= set(found[patient]) for patient, numbers in rounds.expected.items())

        wait_for(complete, timeout=90)
        pixels = []
        found = stored_numbers(rounds.run, pixels)
        sent = pydicom.dcmread(os.path.join(scratch, "FRESH", "ct00.dcm")).pixel_array
        for name, array in pixels:
            check(array is not None and numpy.array_equal(array, sent), "%s decodes to the pixels sent" % name)
        for patient, numbers in sorted(rounds.expected.items()):
            missing = sorted(numbers - set(found[patient]))
            check(not missing, "%s: released and not in the store: %r" % (patient, missing))
        rounds.stop()
    finally:
        if rounds.job and rounds.job.proc.poll() is None:
            rounds.job.stop()
        rounds.disk.release()

checks.finish("every released object survives %d power cuts: %s" %
              (rounds.count - 1, sorted((p, len(n)) for p, n in rounds.expected.items())))
