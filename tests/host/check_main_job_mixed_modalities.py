"""Studies that mix CT slices with objects of other modalities, through the main job
(scripts/main_job.py) and its own reload, and what the work server is told of them.

Each study of the table reaches the list's Storage SCP over one association from storescu: three
axial CT slices and an XA, OT (secondary capture), DX or PX (pano) object that comes before,
between or after them; one study also holds a CT scout (a LOCALIZER slice, not axial); one is a
pano and then the slices of a CBCT (CT images whose Modality says CBCT); one holds no
CT at all (an XA and a DX). Every study has a patient of its own (name, sex, age). The host is
killed with SIGKILL as soon as storescu has its answers and started again on the same run folder,
so that the studies still receiving are taken back by the reload. The objects are sent compressed
(JPEG lossless), as the intake keeps them. Every object answered Success must then be in the store
once, with the data set it was sent with, element by element and its pixels byte for byte. The scout is the one object truly left out: it is kept in the error folder
with the data set it was sent with, its study has a refused row in the list file, and the log says
why.

Every registration the work-server fakes of both runs received names the study's own patient; a
study that holds CT is last registered as CT, by its CT series, whatever came first, and its upload
is reported complete; every file entry that names an object names the Modality that object carries.
Last, a study registered as an XA study gains its CT in a later association, after a pause longer
than the quiet time: it is registered again, as CT."""
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile

import pydicom
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, build, data_set_differences, stored_objects as stored_by  # noqa: E402
from mixed_studies import (CT_SLICES, PROGRESS, REGISTRATION, check_registrations, mixed_order, new_object,  # noqa: E402
                           patient_of)

checks = Checks()
check = checks.check
# (other modality, where it comes among the CT slices: 0 before, CT_SLICES after, else between)
CASES = [("XA", CT_SLICES), ("OT", CT_SLICES), ("XA", 1), ("DX", 2), ("OT", 0), ("DX", 0), ("XA", 0), ("PX", 0),
         ("PX", 2), ("PX", CT_SLICES)]
SCOUT_CASE = ("XA", CT_SLICES)


def compressed_files(folder, order):
    """The objects as files named in their order of sending, each compressed (JPEG lossless) as a
    device sends it, so that the intake keeps it as it came; their paths."""
    os.makedirs(folder)
    paths = []
    for n, (kind, ds) in enumerate(order):
        plain, path = os.path.join(folder, "plain.dcm"), os.path.join(folder, "%02d_%s.dcm" % (n, kind))
        ds.save_as(plain)
        subprocess.run(["dcmcjpeg", "+e1", plain, path], check=True, capture_output=True)
        os.remove(plain)
        # The compressor's trailing padding is no part of the object, and no sender sends it.
        compressed = pydicom.dcmread(path)
        if (0xFFFC, 0xFFFC) in compressed:
            del compressed[0xFFFC, 0xFFFC]
            compressed.save_as(path)
        paths.append(path)
    return paths


def write_case(folder, index, other, place, scout):
    """The case's objects (see compressed_files). Returns the patient, the study, {(modality,
    Instance Number): sent path} of the objects that must reach the store, and the scout's path (or
    None)."""
    patient = patient_of(index)
    study, order = mixed_order(patient, other, place)
    if scout:
        order.insert(1, ("scout", new_object(patient, study, generate_uid(), 200, image_type=("ORIGINAL", "PRIMARY", "LOCALIZER"))))
    objects, scout_path = {}, None
    for (kind, ds), path in zip(order, compressed_files(folder, order)):
        if kind == "scout":
            scout_path = path
        else:
            objects[(kind, int(ds.InstanceNumber))] = path
    return patient, study, objects, scout_path


def write_study(folder, patient, kinds):
    """A study of one object of each kind (a modality, each its own series), in this order; its
    UID and {(modality, Instance Number): sent path}."""
    study = generate_uid()
    order = [(kind, new_object(patient, study, generate_uid(), 100 + n, kind, ("ORIGINAL", "PRIMARY")))
             for n, kind in enumerate(kinds)]
    return study, {(kind, int(ds.InstanceNumber)): path for (kind, ds), path in zip(order, compressed_files(folder, order))}


def write_cbct_case(folder, patient):
    """A pano, then axial slices of a CBCT (CT images whose Modality says CBCT), of one study: the
    study UID and {(modality, Instance Number): sent path}."""
    study, order = mixed_order(patient, "PX", 0)
    order = [("CBCT" if kind == "CT" else kind, ds) for kind, ds in order]
    for kind, ds in order:
        ds.Modality = kind
    return study, {(kind, int(ds.InstanceNumber)): path for (kind, ds), path in zip(order, compressed_files(folder, order))}


def send(port, folder):
    """One association, the files in their order; the number of Success answers."""
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    sent = subprocess.run(["storescu", "-v", "-R", "-xs", "-aec", "STORAGE_AE", "127.0.0.1", str(port)] + files,
                          env=DCMTK, capture_output=True, text=True)
    return sent.stdout.count("Received Store Response (Success)") + sent.stderr.count("Received Store Response (Success)")


def stored_objects(run):
    """(PatientID, Modality, Instance Number) -> stored paths."""
    return stored_by(run, lambda ds: (str(ds.PatientID), str(ds.Modality), int(ds.InstanceNumber)))


def decoded_log(run):
    text = ""
    for path in glob.glob(os.path.join(run, "Logs", "*.log")):
        text += subprocess.run([os.path.join(build, "bin", "logdecode"), path], capture_output=True, text=True).stdout
    return text


def refused_studies(run):
    """Study UIDs of the refused rows the list file keeps."""
    studies = set()
    for path in glob.glob(os.path.join(run, "tempfile", "*", "datalist.ini")):
        with open(path, "rb") as f:
            text = f.read().decode("utf-16")
        section = None
        for line in text.splitlines():
            if line.startswith("["):
                section = line
            elif section and section.startswith("[refused") and line.startswith("StudyUID="):
                studies.add(line[len("StudyUID="):])
    return studies


def logged_calls(logs):
    """calls_of for check_registrations: the requests the fakes of the runs logged, in order."""
    def calls_of(path, study):
        calls = []
        for log in logs:
            if os.path.exists(log):
                with open(log, encoding="utf-8") as f:
                    calls += [c["request"] for c in map(json.loads, filter(str.strip, f))
                              if c["path"] == path and c["request"].get("StudyUID") == study]
        return calls
    return calls_of


def stored_by_sop(run):
    """SOP Instance UID -> the stored object's data set, without its pixels."""
    return {sop: pydicom.dcmread(paths[0], stop_before_pixels=True)
            for sop, paths in stored_by(run, lambda ds: str(ds.SOPInstanceUID)).items()}


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    cases = []
    for index, (other, place) in enumerate(CASES + [SCOUT_CASE]):
        folder = os.path.join(scratch, "study%d" % index)
        patient, study, objects, scout = write_case(folder, index, other, place, index == len(CASES))
        cases.append({"what": "%s at %d" % (other, place), "patient": patient, "study": study, "objects": objects,
                      "scout": scout, "folder": folder, "ct": True})
    index = len(cases)
    patient = patient_of(index)
    study, objects = write_study(os.path.join(scratch, "study%d" % index), patient, ["XA", "DX"])
    cases.append({"what": "XA and DX", "patient": patient, "study": study, "objects": objects, "scout": None,
                  "folder": os.path.join(scratch, "study%d" % index), "ct": False, "modality": "XA"})
    index += 1
    patient = patient_of(index)
    study, objects = write_cbct_case(os.path.join(scratch, "study%d" % index), patient)
    cases.append({"what": "pano then CBCT", "patient": patient, "study": study, "objects": objects, "scout": None,
                  "folder": os.path.join(scratch, "study%d" % index), "ct": True})
    scout_case = cases[len(CASES)]
    logs = [os.path.join(scratch, "first.jsonl"), os.path.join(scratch, "again.jsonl")]
    calls_of = logged_calls(logs)

    job = MainJob(run, port, os.path.join(scratch, "first.err"), check, env={"FAKE_CALL_LOG": logs[0]})
    try:
        for case in cases:
            answered = send(port, case["folder"])
            sent = len(os.listdir(case["folder"]))
            check(answered == sent, "%s: every object answered Success: %d of %d" % (case["what"], answered, sent))
        os.kill(job.host_pid, signal.SIGKILL)
    finally:
        job.stop()

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check, env={"FAKE_CALL_LOG": logs[1]})
    try:
        expected = {(case["patient"]["id"], modality, number): path for case in cases
                    for (modality, number), path in case["objects"].items()}
        check(wait_for(lambda: set(expected) <= set(stored_objects(run)), timeout=180),
              "every answered object reaches the store: missing %r" % sorted(set(expected) - set(stored_objects(run))))
        check(wait_for(lambda: again.open_jobs() == 0, timeout=60), "no open job is left")
        # The scout's row is posted to the list when its study's records are sorted, and may be
        # handled after the last count: the host is not stopped before the list file has it.
        wait_for(lambda: scout_case["study"] in refused_studies(run), timeout=60)
        stored = stored_by_sop(run)
        for case in cases:
            check_registrations(check, calls_of, case, stored)

        # A study registered as what it held (an XA) gains its CT in a later association, after a
        # pause longer than the quiet time: it is registered again, as CT, and the first
        # registration stays what the web was told then.
        index += 1
        late = {"what": "XA, CT later", "patient": patient_of(index), "ct": True}
        late_folder = os.path.join(scratch, "late")
        late["study"] = generate_uid()
        xa = [("XA", new_object(late["patient"], late["study"], generate_uid(), 100, "XA", ("ORIGINAL", "PRIMARY")))]
        ct_series = generate_uid()
        ct = [("CT", new_object(late["patient"], late["study"], ct_series, i + 1)) for i in range(CT_SLICES)]
        compressed_files(late_folder + "_xa", xa)
        compressed_files(late_folder + "_ct", ct)
        check(send(port, late_folder + "_xa") == 1, "the late study's XA answered Success")
        registered_xa = lambda: [r for r in calls_of(REGISTRATION, late["study"]) if r.get("progress") == "100"]  # noqa: E731
        check(wait_for(registered_xa, timeout=120), "the XA study is registered complete before its CT comes")
        check(send(port, late_folder + "_ct") == CT_SLICES, "the late CT answered Success")
        reported = lambda: [p for p in calls_of(PROGRESS, late["study"]) if p.get("progress") == "100"]  # noqa: E731
        check(wait_for(reported, timeout=120), "the study that gained its CT is reported complete")
        stored = stored_by_sop(run)
        check_registrations(check, calls_of, late, stored)
        first = calls_of(REGISTRATION, late["study"])[0]
        check(first.get("Modality") == "XA" and [e.get("Modality") for e in first.get("file", [])] == ["XA"],
              "the first registration is the XA study the web was told of then: %r" % first)
        late_slices = {(late["patient"]["id"], "CT", i + 1) for i in range(CT_SLICES)}
        check(late_slices <= set(stored_objects(run)), "the late CT slices are stored")
    finally:
        again.stop()

    found = stored_objects(run)
    for (patient, modality, number), sent in sorted(expected.items()):
        paths = found.get((patient, modality, number), [])
        check(len(paths) == 1, "%s %s %d stored once: %d" % (patient, modality, number, len(paths)))
        if len(paths) != 1:
            continue
        differences = data_set_differences(sent, paths[0])
        check(not differences, "%s %s %d is stored with the data set it was sent with: %r" % (patient, modality, number, differences))

    patient, study, scout = scout_case["patient"]["id"], scout_case["study"], scout_case["scout"]
    check(not found.get((patient, "CT", 200)), "the scout is not uploaded")
    kept = [p for p in glob.glob(os.path.join(run, "tempfile", "*", "error", "*")) if not data_set_differences(scout, p)]
    check(len(kept) == 1, "the scout is kept in the error folder as it was sent: %d" % len(kept))
    check(study in refused_studies(run), "the scout's study has a refused row: %r" % refused_studies(run))
    check("Not uploaded, a CT image that is not an axial slice" in decoded_log(run), "the log says why the scout is left out")

checks.finish("mixed-modality studies stored whole and registered as what they hold: %d objects, %d studies"
              % (len(expected), len(cases) + 1))
