"""Final reports the work server never answers delay a new study by one try at most: the main job
(scripts/main_job.py over the built tree, its waits time-scaled, the work server's time-outs not).
Two CT studies are stored and start-registered, but their final reports are never answered, so
each ends failed after a round of tries (three of the request's 15 s time-out) and is tried again
and again. A CR study sent as one of those retries begins is stored and registered before the
other study's retry begins, within one round of tries of its last answer; the two failed studies
are still failed (nothing was called finished) and their objects were stored once."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, job_record, store_stamps, write_study  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 5
# One round of tries of a report (three requests, each ended by the 15 s time-out, which the
# time scale leaves alone), as the retry of a study that is never answered takes it.
ROUND = 3 * 15.0
# From the CR's last answer: the round under way when it went quiet, then its quiet time, upload
# and registrations (the time scale makes those short), with room for a busy machine.
LIMIT = ROUND + 12.0
REPORT = "/cbct/ctupdateprogress"


def send(scratch, name, port, modality=None):
    write_study(os.path.join(scratch, name), SLICES, patient_id=name, modality=modality)
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), os.path.join(scratch, name)],
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu %s: every object answered Success: %s" % (name, sent.stderr))


def reports(job, study):
    return [c for c in job.calls(REPORT) if c["request"].get("StudyUID") == study]


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    job = MainJob(run, port, os.path.join(scratch, "job.err"), check)
    try:
        job.script(REPORT, {"delay": 600000})
        for name in ("hang1", "hang2"):
            send(scratch, name, port)
        check(wait_for(lambda: all(job_record(run, n)[1] is not None for n in ("hang1", "hang2")), timeout=30),
              "both studies have their jobs")
        studies = {n: job_record(run, n)[0] for n in ("hang1", "hang2")}
        # Each has had its round of tries and failed, and a retry of one of them has begun.
        retried = wait_for(lambda: all(len(reports(job, s)) >= 3 for s in studies.values()) and
                           sum(len(reports(job, s)) for s in studies.values()) >= 7, timeout=4 * ROUND)
        check(retried, "both reports unanswered through a round of tries, then a retry: %r"
              % {n: len(reports(job, s)) for n, s in studies.items()})
        stamps = {path: stamp for path, stamp in store_stamps(run).items()
                  if any(s in path for s in studies.values())}
        check(len(stamps) == 2 * SLICES, "the objects of both studies stored: %d" % len(stamps))
        send(scratch, "cr", port, modality="CR")
        answered = time.monotonic()
        finished = wait_for(lambda: job_record(run, "cr")[1] == 3, timeout=3 * ROUND)
        after = time.monotonic() - answered
        check(finished and after < LIMIT, "the CR study stored and registered within %.0f s of its last answer: %s"
              % (LIMIT, "after %.1f s" % after if finished else "not finished"))
        cr = job_record(run, "cr")[0]
        check(len([c for c in job.calls("/cr/uploadtoolssavecr") if c["request"].get("StudyUID") == cr]) == 1 and
              len([c for c in job.calls("/cr/toolsupdatecr") if c["request"].get("StudyUID") == cr]) == 1,
              "the CR study registered once and reported once")
        check(len([p for p in store_stamps(run) if cr in p]) == SLICES, "every object of the CR study stored")
        check(all(job_record(run, n)[1] != 3 for n in studies), "the unanswered studies are not called finished")
        again = {path: stamp for path, stamp in store_stamps(run).items() if path in stamps}
        check(again == stamps, "no object of the unanswered studies stored again")
    finally:
        job.stop()

checks.finish("an unanswered final report delays a new study by one try at most")
