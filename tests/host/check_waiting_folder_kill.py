"""A kill while a device folder waits for the queue: the main job's set-up (scripts/main_job.py) runs
with the check as its host. A CT study of 10 objects arrives through storescu and its job waits in
the start registration, which the work server never answers; the host then hands over 5 more
objects of the same study as a device folder (114, then 119 once the analysis is done), which wait
because the queue holds the study. The host is killed 2 s later; the next run, with a healthy work
server, brings all 15 objects to the store, each once."""
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port  # noqa: E402
from main_job_run import (HostedMainJob, check_stored_once_after_restart, hold_in_registration,  # noqa: E402
                          more_of_study, write_study)

checks = Checks()
check = checks.check
RECEIVED, CHOSEN = 10, 5
PATIENT = "folder-wait"

with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    received = os.path.join(scratch, "received")
    write_study(received, RECEIVED, patient_id=PATIENT)
    chosen = more_of_study(received, os.path.join(scratch, "chosen"), CHOSEN)

    job = HostedMainJob(run, port)
    try:
        hold_in_registration(job, check, received)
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

    check_stored_once_after_restart(run, port, os.path.join(scratch, "again.err"), check, PATIENT, RECEIVED + CHOSEN)

checks.finish("a device folder waiting for the queue outlives a kill of the host")
