"""Failed jobs of the main job are tried again (scripts/main_job.py over the built tree, its waits
time-scaled). A CT study sent while the debug store cannot be written (a file stands in place of its
folder) fails once the workers' tries are spent, which takes at least their 60 scaled seconds; the
store then comes back, and the retry stores every object and registers the study once. A DX study
whose registration (/cbct/savectdata) the work-server fake refuses three times, after every object
is stored, registers on its retry without storing any object again. A DX study whose registration
is still refused when the host stops is tried again at the next start, again without storing
anything again. A CT study whose final report the fake refuses for good fails after one round of
tries while the next study is stored and registered, and is finished by a retry, without storing
anything again, once the fake takes the report."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, block_debug_store, job_record, unblock_debug_store, write_study  # noqa: E402

checks = Checks()
check = checks.check


def record(run, patient):
    """The derived Study Instance UID and the state of the patient's job record."""
    return job_record(run, patient)[:2]


def job_state(run, patient):
    return record(run, patient)[1]


def objects(run, study):
    """The study's objects in the debug store, each with what changes when it is written again."""
    found = {}
    if not study:
        return found
    for folder, _, files in os.walk(os.path.join(run, "debug")):
        for name in files:
            path = os.path.join(folder, name)
            if study in path and name.endswith(".dcm"):
                st = os.stat(path)
                found[path] = (st.st_ino, st.st_mtime_ns)
    return found


def send(scratch, name, port, count, modality=None):
    """Sends a new study of the patient named name; the name."""
    write_study(os.path.join(scratch, name), count, patient_id=name, modality=modality)
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), os.path.join(scratch, name)],
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu %s: %s" % (name, sent.stderr))
    return name


def registrations(job, run, patient):
    study = record(run, patient)[0]
    return [c for c in job.calls("/cbct/savectdata") if c["request"].get("StudyUID") == study]


def stored(run, patient):
    return objects(run, record(run, patient)[0])


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    job = MainJob(run, port, os.path.join(scratch, "first.err"), check)
    try:
        # The store cannot be written: a file stands where its folder goes.
        block_debug_store(run)
        ct = send(scratch, "ct", port, 10)
        check(wait_for(lambda: job_state(run, ct) == -1, timeout=120), "the CT study fails while the store is out")
        unblock_debug_store(run)
        check(wait_for(lambda: job_state(run, ct) == 3, timeout=120), "the CT study is finished by a retry")
        check(len(stored(run, ct)) == 10, "every CT object stored: %d" % len(stored(run, ct)))
        calls = registrations(job, run, ct)
        check(len(calls) == 1, "the CT study registered once: %d" % len(calls))
        done = [c for c in job.calls("/cbct/ctupdateprogress") if c["request"].get("StudyUID") == record(run, ct)[0]]
        check([c["request"].get("progress") for c in done] == ["100"], "one completion: %r" % done)

        # Everything stored, then the registration is refused three times (one registration's tries).
        job.script("/cbct/savectdata", {"fail": 3})
        dx = send(scratch, "dx", port, 10, modality="DX")
        check(wait_for(lambda: job_state(run, dx) == -1, timeout=120), "the DX study fails at its registration")
        before = stored(run, dx)
        check(len(before) == 10, "every DX object was stored before the registration: %d" % len(before))
        check(wait_for(lambda: job_state(run, dx) == 3, timeout=120), "the DX study is finished by a retry")
        calls = registrations(job, run, dx)
        check(len(calls) == 4 and len(calls[-1]["request"].get("file", [])) == 10,
              "three refused tries, then one registration of the ten objects: %d calls" % len(calls))
        check(stored(run, dx) == before, "no DX object stored again")

        # The final report of a CT study refused for good: the study fails after one round of tries
        # and the queue goes on with the next study, which is stored and registered meanwhile; once
        # the server takes the report, a retry sends it alone.
        job.script("/cbct/ctupdateprogress", {"code": 0, "info": "订单不存在"})
        held = send(scratch, "held", port, 5)
        check(wait_for(lambda: job_state(run, held) == -1, timeout=120), "the CT study fails at its final report")
        before = stored(run, held)
        check(len(before) == 5, "every object of the refused study is stored: %d" % len(before))
        after = send(scratch, "after", port, 5, modality="DX")
        check(wait_for(lambda: job_state(run, after) == 3, timeout=120),
              "the next study is finished while the report is refused")
        check(len(stored(run, after)) == 5 and len(registrations(job, run, after)) == 1,
              "the next study stored and registered")
        check(job_state(run, held) == -1, "the refused study is still failed")
        job.script("/cbct/ctupdateprogress", {"code": 1})
        check(wait_for(lambda: job_state(run, held) == 3, timeout=120), "the refused study is finished by a retry")
        check(stored(run, held) == before, "no object of the refused study stored again")
        check(len(registrations(job, run, held)) == 1, "the refused study registered once")

        # Still refused when the host stops: the next start tries it again.
        job.script("/cbct/savectdata", {"fail": 1000})
        late = send(scratch, "late", port, 5, modality="DX")
        check(wait_for(lambda: job_state(run, late) == -1, timeout=120), "the last study fails at its registration")
    finally:
        job.stop()
    check(job_state(run, late) == -1, "the last study is failed when the host stops")
    before = stored(run, late)
    check(len(before) == 5, "the last study's objects are stored: %d" % len(before))

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
    try:
        check(wait_for(lambda: job_state(run, late) == 3, timeout=60), "the failed study is finished after the restart")
        calls = registrations(again, run, late)
        check(len(calls) == 1, "registered once after the restart: %d" % len(calls))
        check(stored(run, late) == before, "no object of it stored again")
        check(job_state(run, ct) == 3 and job_state(run, dx) == 3, "the finished studies stay finished")
    finally:
        again.stop()

checks.finish("failed jobs are tried again")
