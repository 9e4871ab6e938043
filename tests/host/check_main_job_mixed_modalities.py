"""Studies that mix CT slices with objects of other modalities, through the main job
(scripts/main_job.py) and its own reload.

Each study of the table reaches the list's Storage SCP over one association from storescu: three
axial CT slices and an XA, OT (secondary capture) or DX object that comes after, between or before
them; one study also holds a CT scout (a LOCALIZER slice, not axial). The host is killed with
SIGKILL as soon as storescu has its answers and started again on the same run folder, so that the
studies still receiving are taken back by the reload. The objects are sent compressed (JPEG
lossless), as the intake keeps them. Every object answered Success must then be in the store once,
with the data set it was sent with, element by element and its pixels byte for byte. The scout is the one object truly left out: it is kept
in the error folder with the data set it was sent with, its study has a refused row in the list
file, and the log says why."""
import glob
import os
import signal
import subprocess
import sys
import tempfile

import pydicom
import pydicom.data
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, build, data_set_differences, stored_objects as stored_by  # noqa: E402

checks = Checks()
check = checks.check
CT_SLICES = 3
CLASSES = {"XA": "1.2.840.10008.5.1.4.1.1.12.1", "OT": "1.2.840.10008.5.1.4.1.1.7", "DX": "1.2.840.10008.5.1.4.1.1.1.1"}
# (other modality, where it comes among the CT slices: 0 before, CT_SLICES after, else between)
CASES = [("XA", CT_SLICES), ("OT", CT_SLICES), ("XA", 1), ("DX", 2), ("OT", 0), ("DX", 0)]
SCOUT_CASE = ("XA", CT_SLICES)


def source():
    return pydicom.dcmread(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm"))


def new_object(patient, study, series, number, modality="CT", image_type=("ORIGINAL", "PRIMARY", "AXIAL")):
    ds = source()
    ds.PatientID, ds.StudyInstanceUID, ds.SeriesInstanceUID = patient, study, series
    # The maker whose UIDs the intake keeps as they came: the study stays one.
    ds.Manufacturer = "KORVAL"
    if modality != "CT":
        ds.Modality = modality
        ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = CLASSES[modality]
    ds.ImageType = list(image_type)
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.InstanceNumber = number
    ds.ImagePositionPatient = [0.0, 0.0, float(number)]
    return ds


def write_case(folder, index, other, place, scout):
    """The case's objects as files named in their order of sending, each compressed (JPEG lossless)
    as a device sends it, so that the intake keeps it as it came. Returns the patient, the study,
    {(modality, Instance Number): sent path} of the objects that must reach the store, and the
    scout's path (or None)."""
    os.makedirs(folder)
    patient, study, ct_series = "MIXED%d" % index, generate_uid(), generate_uid()
    order = [("CT", new_object(patient, study, ct_series, i + 1)) for i in range(CT_SLICES)]
    order.insert(place, (other, new_object(patient, study, generate_uid(), 100, other, ("ORIGINAL", "PRIMARY"))))
    if scout:
        order.insert(1, ("scout", new_object(patient, study, generate_uid(), 200, image_type=("ORIGINAL", "PRIMARY", "LOCALIZER"))))
    objects, scout_path = {}, None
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
        if kind == "scout":
            scout_path = path
        else:
            objects[(kind, int(ds.InstanceNumber))] = path
    return patient, study, objects, scout_path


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


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    cases = []
    for index, (other, place) in enumerate(CASES + [SCOUT_CASE]):
        folder = os.path.join(scratch, "study%d" % index)
        cases.append((other, place) + write_case(folder, index, other, place, index == len(CASES)) + (folder,))

    job = MainJob(run, port, os.path.join(scratch, "first.err"), check)
    try:
        for other, place, patient, study, objects, scout, folder in cases:
            answered = send(port, folder)
            check(answered == len(objects) + (1 if scout else 0),
                  "%s at %d: every object answered Success: %d" % (other, place, answered))
        os.kill(job.host_pid, signal.SIGKILL)
    finally:
        job.stop()

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
    try:
        expected = {(patient, modality, number): path for _, _, patient, _, objects, _, _ in cases
                    for (modality, number), path in objects.items()}
        check(wait_for(lambda: set(expected) <= set(stored_objects(run)), timeout=180),
              "every answered object reaches the store: missing %r" % sorted(set(expected) - set(stored_objects(run))))
        check(wait_for(lambda: again.open_jobs() == 0, timeout=60), "no open job is left")
        # The scout's row is posted to the list when its study's records are sorted, and may be
        # handled after the last count: the host is not stopped before the list file has it.
        scout_study = cases[-1][3]
        wait_for(lambda: scout_study in refused_studies(run), timeout=60)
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

    _, _, patient, study, _, scout, _ = cases[-1]
    check(not found.get((patient, "CT", 200)), "the scout is not uploaded")
    kept = [p for p in glob.glob(os.path.join(run, "tempfile", "*", "error", "*")) if not data_set_differences(scout, p)]
    check(len(kept) == 1, "the scout is kept in the error folder as it was sent: %d" % len(kept))
    check(study in refused_studies(run), "the scout's study has a refused row: %r" % refused_studies(run))
    check("Not uploaded, a CT image that is not an axial slice" in decoded_log(run), "the log says why the scout is left out")

checks.finish("mixed-modality studies stored whole: %d objects" % len(expected))
