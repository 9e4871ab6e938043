"""Late objects of a study the main job (scripts/main_job.py) has queued or finished.

Two CR images of one study reach the list's Storage SCP from storescu 25 s apart (scaled by the
main job's STRANDEL_TIME_SCALE), as a phosphor-plate scanner sends them; the second one only once
the first is uploaded, registered and its received file deleted. Both images land in the debug
store, the job never reports an error or fails, each start registration lists only the image that
is new, and the received files are deleted at completion.

Then a CT study receives three more objects while the work-server fake refuses its final
registration, so that the job is still uploading: it goes on from what is stored. The objects stored before are not written again, the
study's start registration is sent once, and the study completes with every object."""
import glob
import os
import subprocess
import sys
import tempfile
import time

import pydicom
import pydicom.data
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, write_study  # noqa: E402

checks = Checks()
check = checks.check
TIME_SCALE = 15  # the main job's STRANDEL_TIME_SCALE
CR_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.1"


def write_cr(path, study, series, number):
    """One CR image of the study and series."""
    ds = pydicom.dcmread(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm"))
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = CR_IMAGE_STORAGE
    ds.Modality = "CR"
    ds.PatientID = "LATE-CR"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.InstanceNumber = number
    ds.save_as(path)


def send(port, *paths):
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port)] + list(paths),
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu: %s" % sent.stderr)


def store_objects(run, patient_id):
    """Path -> (inode, modification time) of the debug store's finished objects of the patient."""
    found = {}
    for path in glob.glob(os.path.join(run, "debug", "**", "*.dcm"), recursive=True):
        try:
            if str(pydicom.dcmread(path, stop_before_pixels=True).PatientID) == patient_id:
                info = os.stat(path)
                found[path] = (info.st_ino, info.st_mtime_ns)
        except Exception:  # replaced while it was read
            continue
    return found


def received_files(run):
    """The received objects still waiting in the queue's folders."""
    return [p for p in glob.glob(os.path.join(run, "tempfile", "*", "dicom", "**", "*"), recursive=True)
            if os.path.isfile(p)]


def errors_reported(job):
    return [line for line in job.lines if '"command":3507' in line or '"command":3508' in line]


def no_open_job(job):
    return wait_for(lambda: job.open_jobs() == 0, timeout=60)


def late_cr_image(job, run, scratch):
    study, series = generate_uid(), generate_uid()
    first, second = os.path.join(scratch, "cr1.dcm"), os.path.join(scratch, "cr2.dcm")
    write_cr(first, study, series, 1)
    write_cr(second, study, series, 2)
    registrations = lambda: job.calls("/cr/uploadtoolssavecr")  # noqa: E731

    began = time.monotonic()
    send(job.port, first)
    check(wait_for(lambda: len(store_objects(run, "LATE-CR")) == 1 and job.calls("/cr/toolsupdatecr"), timeout=60),
          "the first CR image uploaded and its study completed")
    check(wait_for(lambda: not received_files(run), timeout=30), "the first image's file deleted at completion")
    time.sleep(max(0.0, began + 25.0 / TIME_SCALE - time.monotonic()))
    send(job.port, second)
    check(wait_for(lambda: len(store_objects(run, "LATE-CR")) == 2, timeout=60), "the late CR image uploaded")
    check(wait_for(lambda: len(job.calls("/cr/toolsupdatecr")) == 2, timeout=60), "the study completed again")
    check(no_open_job(job), "no open job after the late image")
    listed = [[f.get("SopUID") for f in c["request"].get("file", [])] for c in registrations()]
    check(len(listed) == 2 and all(len(files) == 1 for files in listed) and listed[0] != listed[1],
          "each registration lists only its new image: %r" % listed)
    # The completion deletes the received files after it reports: waited for.
    check(wait_for(lambda: not received_files(run), timeout=30), "the received files deleted at completion: %r" % received_files(run))
    check(not errors_reported(job), "no error reported: %r" % errors_reported(job))


def more_ct_objects_while_uploading(job, run, scratch):
    folder = os.path.join(scratch, "ct")
    write_study(folder, 20, "MORE-CT")
    late = os.path.join(scratch, "ct-late")
    os.makedirs(late)
    for i in range(3):
        ds = pydicom.dcmread(os.path.join(folder, "ct00.dcm"))
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.InstanceNumber = 21 + i
        ds.save_as(os.path.join(late, "late%d.dcm" % i))
    # The intake may derive the study's UIDs: its calls are found by the patient.
    starts = lambda: [c for c in job.calls("/cbct/savectdata") if c["request"].get("patientID") == "MORE-CT"]  # noqa: E731
    studies = lambda: {c["request"].get("StudyUID") for c in starts()}  # noqa: E731
    progress = lambda: [c for c in job.calls("/cbct/ctupdateprogress") if c["request"].get("StudyUID") in studies()]  # noqa: E731

    # The work server refuses the final registration until told otherwise: the job stays the queue's
    # current one, uploading, with all 20 stored.
    job.script("/cbct/ctupdateprogress", {"fail": 1000000})
    send(job.port, *sorted(glob.glob(os.path.join(folder, "*.dcm"))))
    check(wait_for(lambda: len(store_objects(run, "MORE-CT")) == 20 and progress(), timeout=60),
          "20 objects stored, the final registration under way")
    before = store_objects(run, "MORE-CT")
    notices = lambda: sum('"command":326' in line for line in job.lines)  # noqa: E731
    seen = notices()
    send(job.port, *sorted(glob.glob(os.path.join(late, "*.dcm"))))
    # The list reports the reopened study (326) once the objects are merged into the uploading job;
    # only then may the work server take the final registration.
    check(wait_for(lambda: notices() > seen, timeout=30), "the late objects reopen the study")
    job.script("/cbct/ctupdateprogress", {})
    check(wait_for(lambda: len(store_objects(run, "MORE-CT")) == 23, timeout=90),
          "the three late objects stored: %d" % len(store_objects(run, "MORE-CT")))
    check(no_open_job(job), "no open job after the late objects")
    after = store_objects(run, "MORE-CT")
    rewritten = [p for p, stamp in before.items() if after.get(p) != stamp]
    check(not rewritten, "objects stored before the late ones are not written again: %r" % rewritten)
    check(len(starts()) == 1, "the CT study registered at its start once: %d" % len(starts()))
    # The completion deletes the received files after it reports: waited for.
    check(wait_for(lambda: not received_files(run), timeout=30), "the received files deleted at completion: %r" % received_files(run))


with tempfile.TemporaryDirectory() as scratch:
    run = os.path.join(scratch, "run")
    job = MainJob(run, free_port(), os.path.join(scratch, "job.err"), check)
    try:
        late_cr_image(job, run, scratch)
        more_ct_objects_while_uploading(job, run, scratch)
    finally:
        job.stop()

checks.finish("late objects of queued and finished studies ok")
