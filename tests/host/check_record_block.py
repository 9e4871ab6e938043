"""A record write that fails after the device had its answer: the main job (scripts/main_job.py) runs,
and before a CT study arrives a folder stands at the name of the study's "_temp.txt" (as a full disk
or an I/O error would at that moment). storescu sends the study: every object is answered Success,
and the study is not queued while its record lines are missing. The folder goes, the job is stopped
and started again on the same folder, and the device sends the whole study again: every object is in
the store, each stored once (the resent objects are repeats, whose store file keeps its inode and
time)."""
import glob
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "Strandel"))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from derived_uids import suffixed  # noqa: E402
from main_job_run import DCMTK, MainJob, store_stamps, stored, write_study  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 20


def account_folders(run):
    return [p for p in glob.glob(os.path.join(run, "tempfile", "*")) if os.path.isdir(os.path.join(p, "dicom"))]



def record_text(path):
    """A record file's text (UTF-16), empty when it is not there."""
    try:
        with open(path, encoding="utf-16") as f:
            return f.read()
    except OSError:
        return ""


def send(port, folder):
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder], env=DCMTK,
                          capture_output=True, text=True)
    check(sent.returncode == 0 and "Failed" not in sent.stderr, "storescu: every object answered Success: %s" % sent.stderr[-500:])


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    folder = os.path.join(scratch, "study")
    study = write_study(folder, SLICES)

    job = MainJob(run, port, os.path.join(scratch, "first.err"), check)
    try:
        check(wait_for(lambda: account_folders(run), timeout=30), "the account's folders are made")
        # The list names a study's records after its UID with the account's suffix.
        blocks = [os.path.join(account, suffixed(study, os.path.basename(account)) + "_temp.txt")
                  for account in account_folders(run)]
        for block in blocks:
            os.makedirs(os.path.join(block, "in-the-way"))
        send(port, folder)
        # Far past the quiet time (run 15 times faster), long enough for the queue to take the study
        # had it been let go: nothing of it is uploaded, and it does not fail for want of files.
        states = [block[:-len("_temp.txt")] + "_State.ini" for block in blocks]
        failed = lambda: any("state=-1" in record_text(state) for state in states)  # noqa: E731
        wait_for(failed, timeout=20)
        check(not failed(), "the study does not fail for want of files while its journal names them")
        check(stored(run) == 0, "nothing uploaded while the record lines are missing: %d" % stored(run))
        for block in blocks:
            os.rmdir(os.path.join(block, "in-the-way"))
            os.rmdir(block)
    finally:
        job.stop()

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
    try:
        check(wait_for(lambda: stored(run) == SLICES, timeout=90), "every object in the store: %d" % stored(run))
        check(wait_for(lambda: again.open_jobs() == 0, timeout=60), "no open job")
        before = store_stamps(run)
        send(port, folder)
        check(wait_for(lambda: again.open_jobs() == 0, timeout=60), "no open job after the resend")
        time.sleep(1)
        check(stored(run) == SLICES, "the resend adds nothing: %d" % stored(run))
        check(store_stamps(run) == before, "no object is stored again")
    finally:
        again.stop()

checks.finish("no acknowledged object lost to a failed record write")
