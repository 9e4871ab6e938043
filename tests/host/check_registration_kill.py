"""A kill during the start registration: the main job (scripts/main_job.py) receives a CT study from
storescu, and its host is killed with SIGKILL while the work-server fake holds its answer to the
study's "/cbct/savectdata". A new run on the same folder finishes the study. The fakes of both runs
log their calls into one file (FAKE_CALL_LOG), which then holds exactly one registration of the
study, and every object is in the store."""
import json
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, stored, write_study  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 10


def logged_calls(log, path):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [c for c in map(json.loads, filter(str.strip, f)) if c["path"] == path]


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    log = os.environ["FAKE_CALL_LOG"] = os.path.join(scratch, "calls.jsonl")
    folder = os.path.join(scratch, "study")
    write_study(folder, SLICES)

    job = MainJob(run, port, os.path.join(scratch, "first.err"), check)
    try:
        # The answer is held far longer than the check waits: the host dies with the request open.
        job.script("/cbct/savectdata", {"delay": 600000})
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu: %s" % sent.stderr)
        check(wait_for(lambda: logged_calls(log, "/cbct/savectdata"), timeout=60),
              "the start registration reached the work server")
        os.kill(job.host_pid, signal.SIGKILL)
    finally:
        job.stop()

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
    try:
        done = lambda: [c["request"].get("progress") for c in logged_calls(log, "/cbct/ctupdateprogress")]  # noqa: E731
        check(wait_for(lambda: "100" in done(), timeout=90), "the resumed study registers its completion")
        check(wait_for(lambda: '"count":"0"' in "".join(again.lines[-3:]), timeout=30), "no open job after the restart")
        check(stored(run) == SLICES, "every object in the store: %d" % stored(run))
    finally:
        again.stop()
    starts = logged_calls(log, "/cbct/savectdata")
    check(len(starts) == 1, "the study registered once across the kill: %d registrations" % len(starts))

checks.finish("one registration across a kill during the start registration")
