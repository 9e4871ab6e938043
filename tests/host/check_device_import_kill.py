"""A kill while objects of the device import wait for the queue: the main job's set-up
(scripts/main_job.py) runs with the check as its host, with Faldmere beside the library watching a
scratch export folder for the vendor Vatech (file mode). A CT study of 10 objects arrives through
storescu and its job waits in its registration, which the work server never answers. The device's
software then writes 5 more objects of the same study into its export folder: the monitor copies
them into the shared folder, the listener takes them in, and they wait because the queue holds the
study. Once the listener has deleted its copies (its deletion delay passed), the host is killed. The
next run, with a healthy work server, brings all 15 objects to the store, each once, the 5 with the
pixels the device wrote."""
import json
import os
import shutil
import sys
import tempfile
import time

import numpy
import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, running, wait_for, watches  # noqa: E402
from main_job_run import (HostedMainJob, build, check_stored_once_after_restart, hold_in_registration,  # noqa: E402
                          more_of_study, write_study)

checks = Checks()
check = checks.check
RECEIVED, EXPORTED = 10, 5
PATIENT = "device-wait"

with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    export, received = os.path.join(scratch, "export"), os.path.join(scratch, "received")
    os.makedirs(os.path.join(run, "Settings"))
    os.makedirs(export)
    with open(os.path.join(run, "Settings", "Orvanta_Carvelin.json"), "w") as f:
        json.dump({"ListenDevice_Path": export, "ListenDevice_Mode": "File"}, f)
    faldmere = os.path.join(run, "Faldmere")
    shutil.copy(os.path.join(build, "bin", "Faldmere"), faldmere)
    write_study(received, RECEIVED, patient_id=PATIENT)
    shared = os.path.join(run, "shared")

    job = HostedMainJob(run, port)
    try:
        hold_in_registration(job, check, received)
        reply = job.execute({"command": 149, "startup": True, "path": export, "device": "Vatech", "history": False},
                            timeout=30)
        check(reply is not None and reply.get("state") is True, "149 started the device import: %r" % reply)
        check(wait_for(lambda: any(watches(pid, export) for pid in running(faldmere)), timeout=30),
              "the watcher watches the export folder")
        exported = more_of_study(received, os.path.join(export, "P1"), EXPORTED, "img%02d.dcm", own_pixels=True)
        copies = [os.path.join(shared, "P1" + os.path.basename(p)) for p in exported]
        check(wait_for(lambda: all(os.path.exists(c) for c in copies), timeout=60),
              "the monitor copied the exported objects into the shared folder")
        # The listener takes a copy once it stayed the same for its settle time and deletes it once
        # the deletion delay passed (0.2 s and 2 s at the main job's time scale).
        check(wait_for(lambda: not any(os.path.exists(c) for c in copies), timeout=60),
              "the listener took the copies in and deleted them: %r" % [c for c in copies if os.path.exists(c)])
        time.sleep(1)  # the list has had every message of the listener
        job.kill()
    finally:
        job.stop()
        for pid in running(faldmere):
            os.kill(pid, 9)

    pixels = check_stored_once_after_restart(run, port, os.path.join(scratch, "again.err"), check, PATIENT,
                                             RECEIVED + EXPORTED)
    for i, path in enumerate(exported):
        wanted = pydicom.dcmread(path).pixel_array
        check(any(got is not None and numpy.array_equal(got, wanted) for _, got in pixels),
              "the exported object %d is stored with the pixels the device wrote" % i)

checks.finish("objects of the device import waiting for the queue outlive a kill of the host")
