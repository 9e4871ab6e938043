"""A received object found damaged after a restart is refused, not missing, and its resent copy is
stored: the main job (scripts/main_job.py, its waits time-scaled) receives two CT studies of two
objects each while the debug store cannot be written; the host is killed before anything is
uploaded, object 2 of each study is emptied (a disk fault, an antivirus), and the host
starts again. Each study then finishes with object 1 stored and object 2 set aside in the error
folder, its row naming no missing file. The device then sends object 2 of the first study again,
and the whole second study: each object 2 reaches the store with the pixels sent, object 1 is
stored once, and no job is left open."""
import glob
import os
import signal
import subprocess
import sys
import tempfile

import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import (DCMTK, MainJob, block_debug_store, decoded, job_record, received_files,  # noqa: E402
                          stored_numbers, unblock_debug_store, write_study)

checks = Checks()
check = checks.check
# Patient ID: what is sent again after the restart.
RESENT = {"SOLO": ["ct01.dcm"], "WHOLE": ["ct00.dcm", "ct01.dcm"]}


def send(paths, port):
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port)] + paths,
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu %s: %s" % (paths, sent.stderr))


def stored_of(run, patient):
    """The patient's objects in the debug store: Instance Number -> path."""
    found = {}
    for top, _, names in os.walk(os.path.join(run, "debug")):
        for name in (n for n in names if n.endswith(".dcm")):
            try:
                ds = pydicom.dcmread(os.path.join(top, name), stop_before_pixels=True)
            except Exception:  # replaced while it was read
                continue
            if str(ds.PatientID) == patient:
                found[int(ds.InstanceNumber)] = os.path.join(top, name)
    return found


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    for patient in RESENT:
        write_study(os.path.join(scratch, patient), 2, patient_id=patient)
    job = MainJob(run, port, os.path.join(scratch, "first.err"), check)
    try:
        # The store cannot be written: nothing is uploaded before the kill.
        block_debug_store(run)
        for patient in RESENT:
            send([os.path.join(scratch, patient, name) for name in ("ct00.dcm", "ct01.dcm")], port)
        check(wait_for(lambda: all(job_record(run, p)[1] in (1, 2, -1) for p in RESENT), timeout=120),
              "both studies queued while the store is out")
    finally:
        os.kill(job.host_pid, signal.SIGKILL)
        job.stop()
    unblock_debug_store(run)
    emptied = {}
    for patient in RESENT:
        for path in received_files(run, job_record(run, patient)[0]):
            if int(pydicom.dcmread(path, stop_before_pixels=True).InstanceNumber) == 2:
                open(path, "w").close()
                emptied[patient] = path
    check(sorted(emptied) == sorted(RESENT), "object 2 of each study emptied: %r" % emptied)

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
    try:
        for patient in RESENT:
            # The state the killed run left (failed while the store was out) may stand a while: only
            # this run's completion counts.
            wait_for(lambda: job_record(run, patient)[1] == 3, timeout=120)
            _, state, error = job_record(run, patient)
            check(state == 3 and not error, "%s finishes with its damaged object refused: state %r, %r"
                  % (patient, state, error))
            check(sorted(stored_of(run, patient)) == [1], "%s: object 1 stored: %r" % (patient, stored_of(run, patient)))
            check(glob.glob(os.path.join(run, "**", "error", os.path.basename(emptied[patient])), recursive=True),
                  "%s: the emptied file is in the error folder" % patient)
        first = {p: os.stat(stored_of(run, p)[1]).st_mtime_ns for p in RESENT if 1 in stored_of(run, p)}

        for patient, names in RESENT.items():
            send([os.path.join(scratch, patient, name) for name in names], port)
        for patient in RESENT:
            check(wait_for(lambda: sorted(stored_of(run, patient)) == [1, 2] and job_record(run, patient)[1] == 3,
                           timeout=120),
                  "%s: the resent object is stored and the study finished: %r, state %r"
                  % (patient, stored_of(run, patient), job_record(run, patient)[1]))
            sent = pydicom.dcmread(os.path.join(scratch, patient, "ct01.dcm")).pixel_array
            kept = stored_of(run, patient).get(2)
            check(kept is not None and (decoded(kept) == sent).all(), "%s: object 2 stored with the pixels sent" % patient)
            counts = stored_numbers(run)[patient]
            check(all(c == 1 for c in counts.values()), "%s: each object stored once: %r" % (patient, counts))
            check(patient in first and os.stat(stored_of(run, patient)[1]).st_mtime_ns == first[patient],
                  "%s: object 1 not stored again" % patient)
        check(wait_for(lambda: again.open_jobs() == 0, timeout=60), "no open job: %r" % again.open_jobs())
    finally:
        again.stop()

checks.finish("a damaged object is refused and its resent copy stored")
