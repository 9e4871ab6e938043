"""Received files that are gone cost only themselves: the main job (scripts/main_job.py, its waits
time-scaled) receives two CT studies while the store cannot be written; while its workers try the
first, the host is killed, every file of the first
study and half of the second's are removed (as a cut during an import or a clean-up tool would),
the store comes back and the host starts again. Every object that is there is then stored with the
pixels sent, and each study fails with its row naming every missing file ("文件不存在：" and their
names); neither is reported complete (no progress 100 is registered, its record counts less than
the whole). The device then sends the missing objects again, and each study is completed with
every object stored once; the store holds nothing else and no upload is left pending on it.
Usage: check_main_job_missing_files.py [debug|s3]   (the store, see job_store.py; debug by default)"""
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile

import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from job_store import STORES, store_named, stored_by_patient  # noqa: E402
from main_job_run import DCMTK, MainJob, decoded, job_record, received_files, write_study  # noqa: E402

checks = Checks()
check = checks.check
COUNT = 10
MISSING_TEXT = "文件不存在："
STUDIES = ("ALLGONE", "HALFGONE")
STORE = sys.argv[1] if len(sys.argv) > 1 else "debug"
check(STORE in STORES, "a known store: %r" % STORE)


def send(paths, port):
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port)] + paths,
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu %s: %s" % (paths, sent.stderr))


def record_counts(run, study):
    """DataPos and DataSize of the study's state record."""
    for path in glob.glob(os.path.join(run, "tempfile", "**", study + "_State.ini"), recursive=True):
        with open(path, "rb") as f:
            text = f.read().decode("utf-16")
        return tuple(int(re.search(r"^%s=(\d+)" % key, text, re.M).group(1)) for key in ("DataPos", "DataSize"))
    return None


def stored_of(store, patient):
    """The patient's objects in the store: Instance Number -> a local copy."""
    return {number: found[-1][1] for number, found in stored_by_patient(store)[0].get(patient, {}).items()}


def sent_file(scratch, patient, number):
    return os.path.join(scratch, patient, "ct%02d.dcm" % (number - 1))


def missing_named(error, names):
    return error.startswith(MISSING_TEXT) and sorted(error[len(MISSING_TEXT):].split("，")) == sorted(names)


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    store = store_named(STORE, run, scratch)
    job = MainJob(run, port, os.path.join(scratch, "first.err"), check, options=store.options, env=store.env)
    try:
        store.block()
        for name in STUDIES:
            write_study(os.path.join(scratch, name), COUNT, patient_id=name)
            send([os.path.join(scratch, name, "ct%02d.dcm" % i) for i in range(COUNT)], port)
        # Both studies are queued (uploading while the workers retry the store, waiting behind, or
        # failed already: the restart meets either).
        check(wait_for(lambda: all(job_record(run, name)[1] in (1, 2, -1) for name in STUDIES), timeout=120),
              "both studies queued while the store is out")
    finally:
        os.kill(job.host_pid, signal.SIGKILL)
        job.stop()
    studies = {name: job_record(run, name)[0] for name in STUDIES}
    removed = {}  # patient -> {received file name: Instance Number}
    for name, study in studies.items():
        files = received_files(run, study)
        check(len(files) == COUNT, "%s: every received object named in its journal: %d" % (name, len(files)))
        removed[name] = {}
        for path in (files if name == "ALLGONE" else files[::2]):
            removed[name][os.path.basename(path)] = int(pydicom.dcmread(path, stop_before_pixels=True).InstanceNumber)
            os.remove(path)
    store.unblock()

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check, options=store.options, env=store.env)
    try:
        for name, study in studies.items():
            # The killed run may have left the study failed already, with its own text: only a row
            # that names what this run found missing is this run's.
            wait_for(lambda: job_record(run, name)[1] == -1 and job_record(run, name)[2].startswith(MISSING_TEXT),
                     timeout=120)
            _, state, error = job_record(run, name)
            check(state == -1 and missing_named(error, removed[name]),
                  "%s fails, its row naming every missing file: state %r, %r" % (name, state, error))
            present = sorted(set(range(1, COUNT + 1)) - set(removed[name].values()))
            kept = stored_of(store, name)
            check(sorted(kept) == present, "%s: every object that is there is stored: %r of %r"
                  % (name, sorted(kept), present))
            for number in present:
                path = kept.get(number)
                sent = pydicom.dcmread(sent_file(scratch, name, number)).pixel_array
                check(path is not None and (decoded(path) == sent).all(), "%s: object %d stored as sent" % (name, number))
            done = [c for c in again.calls("/cbct/ctupdateprogress") if c["request"].get("StudyUID") == study]
            check(not done, "%s: no completion registered: %r" % (name, done))
            counts = record_counts(run, study)
            check(counts is not None and counts[0] < counts[1], "%s: not counted whole: %r" % (name, counts))

        # The device sends the missing objects again: each study is completed.
        for name in STUDIES:
            send([sent_file(scratch, name, number) for number in sorted(removed[name].values())], port)
        for name, study in studies.items():
            check(wait_for(lambda: job_record(run, name)[1] == 3, timeout=120),
                  "%s completed by the resent objects: %r" % (name, job_record(run, name)))
            counts = {n: len(found) for n, found in stored_by_patient(store)[0][name].items()}
            check(sorted(counts) == list(range(1, COUNT + 1)) and all(c == 1 for c in counts.values()),
                  "%s: every object stored once: %r" % (name, counts))
            for number in sorted(removed[name].values()):
                sent = pydicom.dcmread(sent_file(scratch, name, number)).pixel_array
                path = stored_of(store, name).get(number)
                check(path is not None and (decoded(path) == sent).all(),
                      "%s: resent object %d stored as sent" % (name, number))
            done = [c["request"].get("progress") for c in again.calls("/cbct/ctupdateprogress")
                    if c["request"].get("StudyUID") == study]
            check(done == ["100"], "%s: one completion registered: %r" % (name, done))
        check(wait_for(lambda: again.open_jobs() == 0, timeout=60), "no open job: %r" % again.open_jobs())
        found, unreadable = stored_by_patient(store)
        check(sorted(found) == sorted(STUDIES) and not unreadable,
              "the store holds nothing else: patients %r, unreadable %r" % (sorted(found), unreadable))
        check(wait_for(lambda: store.pending_uploads() == 0, timeout=10),
              "no upload left pending on the store: %d" % store.pending_uploads())
    finally:
        again.stop()

checks.finish("gone received files cost only themselves, and their resent copies complete the study")
