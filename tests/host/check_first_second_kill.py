"""A kill in a study's first second: the main job (scripts/main_job.py) receives a new CT study from
storescu -v and is killed with SIGKILL a moment after the device saw its first Success answer (at
once, and a few milliseconds later: while the new study's records are being written), one study
per round, each round a new run on the same run folder. A last run takes the studies back. Every
registration the work-server fakes of all runs received for these studies must carry the patient's
name and the Modality the objects carry, and every acknowledged object reaches the store."""
import json
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import MainJob, storescu_events, stored_numbers, write_study  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 4
# Seconds between the first Success answer and the kill, one round each.
MOMENTS = [0.0, 0.0, 0.0, 0.002, 0.004, 0.006, 0.01, 0.015, 0.02, 0.04, 0.08]
REGISTRATIONS = ("/cbct/savectdata", "/cbct/ctupdateprogress")


def logged_calls(log):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [c for c in map(json.loads, filter(str.strip, f)) if c["path"] in REGISTRATIONS]


def send_and_kill(job, folder, moment):
    """storescu -v sends the folder; the host dies the moment after the first Success answer.
    Returns the Instance Numbers storescu saw acknowledged."""
    acknowledged, killed = [], False
    for event, number in storescu_events(job.port, folder):
        if event == "stored":
            acknowledged.append(number)
            if not killed:
                time.sleep(moment)
                os.kill(job.host_pid, signal.SIGKILL)
                killed = True
    if not killed:
        os.kill(job.host_pid, signal.SIGKILL)
    return acknowledged


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    logs, expected = [], {}
    for round_, moment in enumerate(MOMENTS):
        folder = os.path.join(scratch, "study%d" % round_)
        patient = "FIRSTSECOND%d" % round_
        write_study(folder, SLICES, patient)
        logs.append(os.path.join(scratch, "round%d.jsonl" % round_))
        os.environ["FAKE_CALL_LOG"] = logs[-1]
        job = MainJob(run, port, os.path.join(scratch, "round%d.err" % round_))
        try:
            expected[patient] = send_and_kill(job, folder, moment)
        finally:
            job.stop()

    logs.append(os.path.join(scratch, "last.jsonl"))
    os.environ["FAKE_CALL_LOG"] = logs[-1]
    last = MainJob(run, port, os.path.join(scratch, "last.err"), check)
    try:
        def complete():
            found = stored_numbers(run)
            return all(set(numbers) <= set(found[patient]) for patient, numbers in expected.items())
        check(wait_for(complete, timeout=180), "every acknowledged object reaches the store")

        def studies():
            """Study UID -> patient, from the start registrations of the rounds' patients."""
            return {c["request"].get("StudyUID"): c["request"].get("patientID") for log in logs for c in logged_calls(log)
                    if c["path"] == "/cbct/savectdata" and c["request"].get("patientID") in expected}

        def registered():
            done = {studies().get(c["request"].get("StudyUID")) for log in logs for c in logged_calls(log)
                    if c["path"] == "/cbct/ctupdateprogress" and c["request"].get("progress") == "100"}
            return {p for p, numbers in expected.items() if numbers} <= done
        check(wait_for(registered, timeout=120), "every study with an acknowledged object is registered complete")
    finally:
        last.stop()

    # The name and Modality the objects carry: CT_small's name, as the intake reads it ("^" read as a space).
    calls = [c for log in logs for c in logged_calls(log) if c["request"].get("StudyUID") in studies()]
    check(calls, "registrations were sent")
    for call in calls:
        request = call["request"]
        check(request.get("patName") == "CompressedSamples CT1" and request.get("Modality") == "CT",
              "%s of %s carries the objects' name and Modality: patName %r, Modality %r"
              % (call["path"], studies()[request.get("StudyUID")], request.get("patName"), request.get("Modality")))

checks.finish("studies killed in their first second registered with their patients: %d registrations" % len(calls))
