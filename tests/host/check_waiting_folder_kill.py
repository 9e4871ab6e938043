"""A kill while a device folder waits for the queue: the main job's set-up (scripts/main_job.py) runs
with the check as its host. A CT study of 10 objects arrives through storescu and its job waits in
the start registration, which the work server never answers; the host then hands over 5 more
objects of the same study as a device folder (114, then 119 once the analysis is done), which wait
because the queue holds the study. The host is killed 2 s later; the next run, with a healthy work
server, brings all 15 objects to the store, each once."""
import json
import os
import subprocess
import sys
import tempfile
import time

import pydicom
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, MainJob, stored_numbers, write_study  # noqa: E402

checks = Checks()
check = checks.check
RECEIVED, CHOSEN = 10, 5
PATIENT = "folder-wait"


def more_of_the_study(received, folder):
    """CHOSEN new objects of the received study, numbered after its objects."""
    os.makedirs(folder)
    source = pydicom.dcmread(os.path.join(received, sorted(os.listdir(received))[0]))
    paths = []
    for i in range(CHOSEN):
        ds = source.copy()
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.InstanceNumber = RECEIVED + i + 1
        ds.ImagePositionPatient = [0.0, 0.0, float(RECEIVED + i)]
        paths.append(os.path.join(folder, "chosen%02d.dcm" % i))
        ds.save_as(paths[-1])
    return paths


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    received = os.path.join(scratch, "received")
    write_study(received, RECEIVED, patient_id=PATIENT)
    chosen = more_of_the_study(received, os.path.join(scratch, "chosen"))

    job = HostedMainJob(run, port)
    try:
        job.script("/cbct/savectdata", {"delay": 600000})
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), received],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu: %s" % sent.stderr)
        check(wait_for(lambda: job.calls("/cbct/savectdata"), timeout=60), "the queue holds the study in its registration")
        command = {"command": 114, "count": CHOSEN}
        command.update(("file%d" % i, path) for i, path in enumerate(chosen))
        job.execute(command)
        done = job.host.wait_callback(lambda c: c["view"] == job.view and json.loads(c["text"]).get("command") == 314,
                                      timeout=60)
        check(done is not None, "the device folder is analysed")
        study = json.loads(done["text"])["studyuid"] if done else ""
        job.execute({"command": 119, "StudyUID": study, "PatientName": "folder wait", "PatientID": PATIENT,
                     "PatientSex": "M", "AutoDelete": True})
        time.sleep(2)
        job.kill()
    finally:
        job.stop()

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
    try:
        whole = lambda: len(stored_numbers(run)[PATIENT]) == RECEIVED + CHOSEN  # noqa: E731
        check(wait_for(whole, timeout=120), "every object in the store after the restart: %r"
              % sorted(stored_numbers(run)[PATIENT]))
        check(wait_for(lambda: again.open_jobs() == 0, timeout=60), "no open job after the restart")
        counts = stored_numbers(run)[PATIENT]
        check(all(c == 1 for c in counts.values()), "each object stored once: %r" % counts)
    finally:
        again.stop()

checks.finish("a device folder waiting for the queue outlives a kill of the host")
