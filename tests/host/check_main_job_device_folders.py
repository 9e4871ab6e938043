"""Device folders that mix CT slices with objects of other modalities, handed to the main job's
set-up (scripts/main_job.py, with the check as its host) as the host hands them over: command 114
analyses the folder's files, and 119 lists the study with the patient the host names. The table:
three axial CT slices and an XA, OT, DX or PX (pano) object before, between or after them, and a
study of an XA and a DX only, each with a patient of its own. The analysis leaves no object out,
every object reaches the store, and the work server is told of each study as what it holds: a
study that holds CT as CT, by its CT series, whichever object came first; every file entry that
names an object with that object's Modality; every registration with the study's own patient."""
import json
import os
import sys
import tempfile

import pydicom
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import HostedMainJob, stored_objects  # noqa: E402
from mixed_studies import (CT_SLICES, PROGRESS, REGISTRATION, check_registrations, mixed_order, new_object,  # noqa: E402
                           patient_of)

checks = Checks()
check = checks.check
# (other modality, where it comes among the CT slices: 0 before, CT_SLICES after, else between)
CASES = [("XA", 0), ("XA", CT_SLICES), ("DX", 0), ("DX", 2), ("OT", 1), ("OT", CT_SLICES), ("PX", 0), ("PX", 1),
         ("PX", CT_SLICES)]


def write_folder(folder, order):
    """The objects as the device's files in the folder; their paths and SOP Instance UIDs."""
    os.makedirs(folder)
    paths = []
    for n, (kind, ds) in enumerate(order):
        paths.append(os.path.join(folder, "%02d_%s.dcm" % (n, kind)))
        ds.save_as(paths[-1])
    return paths, {str(ds.SOPInstanceUID) for _, ds in order}


def stored_by_sop(run):
    """SOP Instance UID -> the stored object's data set, without its pixels."""
    return {sop: pydicom.dcmread(paths[0], stop_before_pixels=True)
            for sop, paths in stored_objects(run, lambda ds: str(ds.SOPInstanceUID)).items()}


def import_folder(job, case, paths):
    """114 over the files, then 119 with the case's patient once the analysis is done; the summary
    the analysis sent (None when it sent none)."""
    command = {"command": 114, "count": len(paths)}
    command.update(("file%d" % i, path) for i, path in enumerate(paths))
    job.execute(command)

    def summary(callback):
        message = json.loads(callback["text"]) if callback["view"] == job.view else {}
        return message.get("command") in (314, 315) and message.get("studyuid", message.get("StudyUID")) == case["study"]
    done = job.host.wait_callback(summary, timeout=60)
    if done is None or json.loads(done["text"]).get("command") != 314:
        return done and json.loads(done["text"])
    patient = case["patient"]
    job.execute({"command": 119, "StudyUID": case["study"], "PatientName": patient["patName"], "PatientID": patient["id"],
                 "PatientSex": patient["patSex"], "PatientAge": patient["patage"], "AutoDelete": True})
    return json.loads(done["text"])


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    cases = []
    for index, (other, place) in enumerate(CASES):
        patient = patient_of(index, "FOLDER")
        study, order = mixed_order(patient, other, place)
        cases.append({"what": "%s at %d" % (other, place), "patient": patient, "study": study, "order": order, "ct": True})
    patient = patient_of(len(CASES), "FOLDER")
    study = generate_uid()
    order = [(kind, new_object(patient, study, generate_uid(), 100 + n, kind, ("ORIGINAL", "PRIMARY")))
             for n, kind in enumerate(["XA", "DX"])]
    cases.append({"what": "XA and DX", "patient": patient, "study": study, "order": order, "ct": False, "modality": "XA"})

    job = HostedMainJob(run, port)
    try:
        sops = set()
        for n, case in enumerate(cases):
            paths, case_sops = write_folder(os.path.join(scratch, "folder%d" % n), case["order"])
            sops |= case_sops
            summary = import_folder(job, case, paths)
            check(summary is not None and summary.get("command") == 314 and "errorsize" not in summary,
                  "%s: the analysis keeps every object: %r" % (case["what"], summary))
        check(wait_for(lambda: sops <= set(stored_by_sop(run)), timeout=120),
              "every object reaches the store: missing %d" % len(sops - set(stored_by_sop(run))))

        def calls_of(path, study):
            return [c["request"] for c in job.calls(path) if c["request"].get("StudyUID") == study]

        def complete(case):
            if case["ct"]:
                return any(p.get("progress") == "100" for p in calls_of(PROGRESS, case["study"]))
            return any(r.get("progress") == "100" for r in calls_of(REGISTRATION, case["study"]))
        check(wait_for(lambda: all(complete(case) for case in cases), timeout=60),
              "every study is reported complete: %r" % [case["what"] for case in cases if not complete(case)])
        stored = stored_by_sop(run)
        for case in cases:
            check_registrations(check, calls_of, case, stored)
    finally:
        job.stop()

checks.finish("device folders of mixed modalities stored whole and registered as what they hold: %d studies" % len(cases))
