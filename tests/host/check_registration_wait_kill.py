"""A kill while the start registration waits: the main job (scripts/main_job.py) receives a CT study
while the work server takes its "/cbct/savectdata" and never answers. The objects are stored
meanwhile; once all are in the store the host is killed with SIGKILL, and a new run on the same
folder, with a healthy server, finishes the study. No object stored before the kill is stored again
(each keeps its inode and modification time): the marks of stored objects were recorded while the
registration waited."""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, store_stamps, stored, write_study  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 30

with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    folder = os.path.join(scratch, "study")
    write_study(folder, SLICES)

    job = MainJob(run, port, os.path.join(scratch, "first.err"), check)
    try:
        job.script("/cbct/savectdata", {"delay": 600000})
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu: %s" % sent.stderr)
        check(wait_for(lambda: job.calls("/cbct/savectdata"), timeout=60), "the start registration reached the work server")
        check(wait_for(lambda: stored(run) == SLICES, timeout=90), "every object stored while the registration waits: %d"
              % stored(run))
        # The marks are recorded every half second or so while the registration waits.
        time.sleep(2)
        before = store_stamps(run)
        os.kill(job.host_pid, signal.SIGKILL)
    finally:
        job.stop()

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
    try:
        done = lambda: [c["request"].get("progress") for c in again.calls("/cbct/ctupdateprogress")]  # noqa: E731
        check(wait_for(lambda: "100" in done(), timeout=90), "the resumed study reports its completion")
        check(wait_for(lambda: again.open_jobs() == 0, timeout=30), "no open job after the restart")
        check(stored(run) == SLICES, "every object in the store: %d" % stored(run))
        after = store_stamps(run)
        stored_again = [path for path, stamp in before.items() if after.get(path) != stamp]
        check(not stored_again, "no object stored again after the kill: %d of %d" % (len(stored_again), SLICES))
    finally:
        again.stop()

checks.finish("objects stored while the start registration waited are not stored again after a kill")
