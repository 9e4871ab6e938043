"""Kills during the start registration: the main job (scripts/main_job.py) receives a CT study from
storescu, and its host is killed with SIGKILL once the study's "/cbct/savectdata" reached the work
server, which either never answers (silent), answers 503 (down) or takes it (healthy). A new run on
the same folder, with a healthy server, finishes the study. Each run's fake logs its calls into a file
of its own (FAKE_CALL_LOG): the study must be registered with an answer the server gave (a healthy
run's registration) before its completion is reported, and every object must be in the store."""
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
SLICES = 6


def logged_calls(log, path):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [c for c in map(json.loads, filter(str.strip, f)) if c["path"] == path]


# What the work server does with the first run's registrations, and whether the server took them.
SERVERS = [("silent", {"delay": 600000}, False), ("down", {"status": 503}, False), ("healthy", None, True)]

for name, script, taken in SERVERS:
    with tempfile.TemporaryDirectory() as scratch:
        run, port = os.path.join(scratch, "run"), free_port()
        first_log, again_log = os.path.join(scratch, "first.jsonl"), os.path.join(scratch, "again.jsonl")
        folder = os.path.join(scratch, "study")
        write_study(folder, SLICES)

        os.environ["FAKE_CALL_LOG"] = first_log
        job = MainJob(run, port, os.path.join(scratch, "first.err"), check)
        try:
            if script:
                job.script("/cbct/savectdata", script)
            sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                                  env=DCMTK, capture_output=True, text=True)
            check(sent.returncode == 0, "%s: storescu: %s" % (name, sent.stderr))
            check(wait_for(lambda: logged_calls(first_log, "/cbct/savectdata"), timeout=60),
                  "%s: the start registration reached the work server" % name)
            os.kill(job.host_pid, signal.SIGKILL)
        finally:
            job.stop()

        os.environ["FAKE_CALL_LOG"] = again_log
        again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
        try:
            done = lambda: [c["request"].get("progress") for c in logged_calls(again_log, "/cbct/ctupdateprogress")]  # noqa: E731
            check(wait_for(lambda: "100" in done(), timeout=90), "%s: the resumed study reports its completion" % name)
            check(wait_for(lambda: again.open_jobs() == 0, timeout=30),
                  "%s: no open job after the restart" % name)
            check(stored(run) == SLICES, "%s: every object in the store: %d" % (name, stored(run)))
        finally:
            again.stop()
        registered = logged_calls(again_log, "/cbct/savectdata")
        finished = logged_calls(again_log, "/cbct/ctupdateprogress")
        if not taken:
            # The first run's registration may never have been taken: the resumed job sends it again,
            # before it reports the study complete.
            check(registered and finished and registered[0]["t"] < finished[0]["t"],
                  "%s: registered with the server's answer before the completion: %d registrations" % (name, len(registered)))

checks.finish("a study registered across kills during its start registration")
