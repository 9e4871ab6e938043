"""The host's window thread never waits for the work server: the main job's set-up
(scripts/main_job.py) runs with the check as its host, in CBCT mode (the store's account comes from
the work server), and after the login the work server takes every request and never answers.
Three CT studies arrive through storescu and go on to the queue; all the while the check sends
the host one request after another, and each is answered well within a request's time-out."""
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, write_study  # noqa: E402

checks = Checks()
check = checks.check
STUDIES, SLICES = 3, 10
# Every request the library makes of the work server once it runs.
SILENT = ["/getcloudplatformbytype", "/getcloudplatformbydeviceid", "/cbct/savectdata", "/cbct/ctupdateprogress",
          "/cbct/notpushlist", "/cbct/updatepushmark", "/saastool/savectdata"]
# Past the sending: the studies' quiet time (run 15 times faster) and their start in the queue.
AFTER_SENDING = 20
# A window thread that waited on the silent server would wait out a request's time-out (tens of
# seconds); a busy 2-core machine has taken 2.5 s to answer one request that did not wait at all.
LIMIT = 10.0

with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    folders = []
    for n in range(STUDIES):
        folders.append(os.path.join(scratch, "study%d" % n))
        write_study(folders[-1], SLICES, patient_id="silent%d" % n)

    job = HostedMainJob(run, port, server_mode="CBCT")
    try:
        for path in SILENT:
            job.script(path, {"delay": 600000})
        results = []

        def send():
            for folder in folders:
                sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                                      env=DCMTK, capture_output=True, text=True)
                results.append(sent.returncode)

        sender = threading.Thread(target=send)
        sender.start()
        slowest, answered, until = 0.0, 0, None
        while until is None or time.monotonic() < until:
            started = time.monotonic()
            job.host.request("cursorpos", x=0, y=0, timeout=60)
            slowest = max(slowest, time.monotonic() - started)
            answered += 1
            if until is None and not sender.is_alive():
                until = time.monotonic() + AFTER_SENDING
            time.sleep(0.02)
        sender.join()
        check(results == [0] * STUDIES, "storescu: every study answered Success: %r" % results)
        check(slowest < LIMIT, "each of %d requests answered within %.1f s: the slowest took %.2f s"
              % (answered, LIMIT, slowest))
        check(job.calls("/cbct/savectdata") or job.calls("/getcloudplatformbytype"),
              "the queue went on to ask the silent work server")
    finally:
        job.stop()

checks.finish("the host's window answers while the work server is silent")
