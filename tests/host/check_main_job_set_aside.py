"""A received object found damaged after a restart is refused, not missing, and its resent copy is
stored: the main job (scripts/main_job.py, its waits time-scaled) receives two CT studies of two
objects each (object 2 large enough to go up in parts) while the store cannot be written; the host
is killed before anything is stored (with s3rver, once an upload in parts of each object 2 is begun
and left pending), object 2 of each study is emptied (a disk fault, an antivirus), and the host
starts again. Each study then fails with object 1 stored and object 2 set aside in the error
folder, its row naming the damaged file (never "完成"). The device then sends object 2 of the first study again,
and the whole second study: each object 2 reaches the store with the pixels sent, object 1 (its
pixels too) is stored once, the store holds nothing else (no key of the set-aside file, nothing
empty), no upload is left pending on it, and no job is left open.
Usage: check_main_job_set_aside.py [debug|s3]   (the store, see job_store.py; debug by default)"""
import glob
import os
import signal
import subprocess
import sys
import tempfile

import numpy
import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from job_store import STORES, store_named, stored_by_patient  # noqa: E402
from main_job_run import DCMTK, MainJob, decoded, job_record, received_files, write_study  # noqa: E402

checks = Checks()
check = checks.check
# Patient ID: what is sent again after the restart.
RESENT = {"SOLO": ["ct01.dcm"], "WHOLE": ["ct00.dcm", "ct01.dcm"]}
DAMAGED = "文件已损坏："
LARGE_SIDE = 2400


def send(paths, port):
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port)] + paths,
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu %s: %s" % (paths, sent.stderr))


STORE = sys.argv[1] if len(sys.argv) > 1 else "debug"
check(STORE in STORES, "a known store: %r" % STORE)


def stored_of(store, patient):
    """The patient's objects in the store: Instance Number -> (object name, local copy)."""
    return {number: found[-1] for number, found in stored_by_patient(store)[0].get(patient, {}).items()}


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    for patient in RESENT:
        write_study(os.path.join(scratch, patient), 2, patient_id=patient)
        # Object 2 is large enough to go up in parts, with samples that do not shrink much.
        large = pydicom.dcmread(os.path.join(scratch, patient, "ct01.dcm"))
        large.Rows = large.Columns = LARGE_SIDE
        large.PixelData = numpy.random.default_rng().integers(0, 4096, LARGE_SIDE ** 2, dtype=numpy.uint16).tobytes()
        large.save_as(os.path.join(scratch, patient, "ct01.dcm"))
    store = store_named(STORE, run, scratch)
    job = MainJob(run, port, os.path.join(scratch, "first.err"), check, options=store.options, env=store.env)
    try:
        # The store cannot be written: nothing is stored before the kill (an upload in parts of
        # object 2 is begun where the store has them).
        store.block(begin_parts=True)
        for patient in RESENT:
            send([os.path.join(scratch, patient, name) for name in ("ct00.dcm", "ct01.dcm")], port)
        check(wait_for(lambda: all(job_record(run, p)[1] in (1, 2, -1) for p in RESENT), timeout=120),
              "both studies queued while the store is out")
        if STORE == "s3":
            check(wait_for(lambda: store.pending_uploads() >= len(RESENT), timeout=120),
                  "an upload in parts of each object 2 begun: %d" % store.pending_uploads())
    finally:
        os.kill(job.host_pid, signal.SIGKILL)
        job.stop()
    store.unblock()
    emptied = {}
    for patient in RESENT:
        for path in received_files(run, job_record(run, patient)[0]):
            if int(pydicom.dcmread(path, stop_before_pixels=True).InstanceNumber) == 2:
                open(path, "w").close()
                emptied[patient] = path
    check(sorted(emptied) == sorted(RESENT), "object 2 of each study emptied: %r" % emptied)

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check, options=store.options, env=store.env)
    try:
        for patient in RESENT:
            # The state the killed run left (failed while the store was out) may stand a while: only
            # a row that names the damaged file is this run's.
            named = DAMAGED + os.path.basename(emptied[patient])
            wait_for(lambda: job_record(run, patient)[1:] == (-1, named), timeout=120)
            _, state, error = job_record(run, patient)
            check(state == -1 and error == named, "%s fails naming its damaged object: state %r, %r"
                  % (patient, state, error))
            check(sorted(stored_of(store, patient)) == [1], "%s: object 1 stored: %r" % (patient, stored_of(store, patient)))
            check(glob.glob(os.path.join(run, "**", "error", os.path.basename(emptied[patient])), recursive=True),
                  "%s: the emptied file is in the error folder" % patient)
        # Object 1 of each study by its name in the store, and the store's marks of its writes.
        first = {p: stored_of(store, p)[1][0] for p in RESENT if 1 in stored_of(store, p)}
        writes = store.writes()

        for patient, names in RESENT.items():
            send([os.path.join(scratch, patient, name) for name in names], port)
        for patient in RESENT:
            check(wait_for(lambda: sorted(stored_of(store, patient)) == [1, 2] and job_record(run, patient)[1] == 3,
                           timeout=120),
                  "%s: the resent object is stored and the study finished: %r, state %r"
                  % (patient, stored_of(store, patient), job_record(run, patient)[1]))
            for number in (1, 2):
                sent = pydicom.dcmread(os.path.join(scratch, patient, "ct%02d.dcm" % (number - 1))).pixel_array
                kept = stored_of(store, patient).get(number)
                check(kept is not None and (decoded(kept[1]) == sent).all(),
                      "%s: object %d stored with the pixels sent" % (patient, number))
            check(patient in first and writes.get(first[patient]) and
                  store.writes().get(first[patient]) == writes[first[patient]],
                  "%s: object 1 not stored again" % patient)
        check(wait_for(lambda: again.open_jobs() == 0, timeout=60), "no open job: %r" % again.open_jobs())
        found, unreadable = stored_by_patient(store)
        check({p: sorted((n, len(names)) for n, names in found[p].items()) for p in found} ==
              {p: [(1, 1), (2, 1)] for p in RESENT} and not unreadable,
              "the store holds each object once and nothing else: %r, unreadable %r" % (found, unreadable))
        check(wait_for(lambda: store.pending_uploads() == 0, timeout=10),
              "no upload left pending on the store: %d" % store.pending_uploads())
    finally:
        again.stop()

checks.finish("a damaged object is refused and its resent copy stored")
