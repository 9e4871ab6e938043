"""A kill in a study's first second: the main job (scripts/main_job.py) receives a new CT study from
storescu -v and is killed with SIGKILL a moment after the device saw its first Success answer (at
once, and a few milliseconds later: while the new study's records are being written), one study
per round, each round a new run on the same run folder. Each study has a patient of its own (ID,
name, sex, age). A last run takes the studies back. Every registration the work-server fakes of
all runs received for these studies must carry its own study's patient (a registration naming
another study's patient fails) and the Modality the objects carry, and every acknowledged object
reaches the store."""
import json
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import MainJob, stored_objects, storescu_events, stored_numbers, write_study  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 4
# Seconds between the first Success answer and the kill, one round each.
MOMENTS = [0.0, 0.0, 0.0, 0.002, 0.004, 0.006, 0.01, 0.015, 0.02, 0.04, 0.08]
REGISTRATIONS = ("/cbct/savectdata", "/cbct/ctupdateprogress")


def patient_of(round_):
    """The round's patient as sent (DICOM elements) and as the work server is told of it."""
    sex, age = "FM"[round_ % 2], 30 + round_
    sent = {"PatientID": "FIRSTSECOND%d" % round_, "PatientName": "First^Second%d" % round_, "PatientSex": sex,
            "PatientAge": "%03dY" % age, "PatientBirthDate": ""}
    told = {"patName": "First Second%d" % round_, "patSex": {"M": "男", "F": "女"}[sex], "patage": str(age)}
    return sent, told


def study_and_patient(ds):
    return str(ds.StudyInstanceUID), str(ds.PatientID)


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
    logs, expected, told = [], {}, {}
    for round_, moment in enumerate(MOMENTS):
        folder = os.path.join(scratch, "study%d" % round_)
        sent, told_of = patient_of(round_)
        patient = sent["PatientID"]
        told[patient] = told_of
        write_study(folder, SLICES, patient, fields=sent)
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

        # Study UID -> patient, from what the store holds (the intake may derive new UIDs), not from
        # the registrations under check.
        study_patients = {study: patient for study, patient in stored_objects(run, study_and_patient) if patient in expected}

        def studies():
            return study_patients

        def registered():
            done = {studies().get(c["request"].get("StudyUID")) for log in logs for c in logged_calls(log)
                    if c["path"] == "/cbct/ctupdateprogress" and c["request"].get("progress") == "100"}
            return {p for p, numbers in expected.items() if numbers} <= done
        check(wait_for(registered, timeout=120), "every study with an acknowledged object is registered complete")
    finally:
        last.stop()

    # The patient and Modality the objects carry, the patient's name read with "^" as a space: the
    # start registration names them all, the progress report the name and Modality.
    calls = [c for log in logs for c in logged_calls(log) if c["request"].get("StudyUID") in studies()]
    check(calls, "registrations were sent")
    for call in calls:
        request = call["request"]
        patient = studies()[request.get("StudyUID")]
        wanted = dict(told[patient], Modality="CT")
        if call["path"] == "/cbct/savectdata":
            wanted["patientID"] = patient
        else:
            wanted = {key: wanted[key] for key in ("patName", "Modality")}
        got = {key: request.get(key) for key in wanted}
        check(got == wanted, "%s of %s carries the study's own patient and Modality: %r, not %r"
              % (call["path"], patient, got, wanted))

checks.finish("studies killed in their first second registered with their patients: %d registrations" % len(calls))
