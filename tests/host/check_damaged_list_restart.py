"""A restart of the host on a run folder whose list file and records were damaged on the disk: the
main job's set-up with the check as host (main_job_run.HostedMainJob). A first host uploads three
studies and ends. Then each study's record marks an object at a nine-digit index; a new host's list
loads within a deadline far past what an undamaged one takes, every study back with its own patient
and state, the host's peak memory stays low, and the library's log names each damaged file. The
same again once the list file's count is the largest number it can hold as well."""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, job_record, log_lines, write_study  # noqa: E402

checks = Checks()
check = checks.check
PATIENTS = ("Alpha", "Bravo", "Charlie")
# The list of three studies loads in well under a second; a damaged one that hangs never does.
LOAD_DEADLINE = 60
# The host with its list loaded holds some tens of MB; one damaged mark held a GB.
PEAK_LIMIT_MB = 256


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-16")


def write_text(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("utf-16"))


def peak_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def list_loaded(job):
    """The list's count of open jobs, which it sends once its reload has ended."""
    return job.host.wait_callback(lambda c: c["view"] == job.view and json.loads(c["text"]).get("command") == 321,
                                  timeout=LOAD_DEADLINE)


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    job = HostedMainJob(run, port)
    try:
        for name in PATIENTS:
            folder = os.path.join(scratch, name)
            write_study(folder, 2, patient_id=name, fields={"PatientName": name + "^Damaged"})
            sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                                  env=DCMTK, capture_output=True, text=True)
            check(sent.returncode == 0, "storescu %s: %s" % (name, sent.stderr))
        check(wait_for(lambda: all(job_record(run, name)[1] == 3 for name in PATIENTS), timeout=120),
              "the studies are uploaded: %r" % [job_record(run, name) for name in PATIENTS])
    finally:
        job.stop()

    studies = [job_record(run, name)[0] for name in PATIENTS]
    listing = [p for p in glob.glob(os.path.join(run, "tempfile", "**", "datalist.ini"), recursive=True)
               if studies[0] and studies[0] in read_text(p)]
    check(len(listing) == 1, "one list file names the studies: %r" % listing)
    if not listing:
        checks.finish("")

    def damage_marks():
        records = [os.path.join(os.path.dirname(listing[0]), study + "_data.ini") for study in studies]
        for record in records:
            text = read_text(record)
            check("[FilesUpState]\r\n" in text, "%s has its marks" % record)
            write_text(record, text.replace("[FilesUpState]\r\n", "[FilesUpState]\r\n999999999=TRUE\r\n"))
        return records

    def damage_count():
        write_text(listing[0], re.sub(r"(?m)^size=\d+", "size=2147483647", read_text(listing[0])))
        return listing[0:1]

    # The marks first, then the list file's count as well: a restart after each.
    for what, damage in (("marks", damage_marks), ("list count", damage_count)):
        damaged = damage()
        started = time.monotonic()
        job = HostedMainJob(run, port)
        try:
            check(list_loaded(job), "%s: the list loaded within %d s" % (what, LOAD_DEADLINE))
            peak = peak_mb(job.host.proc.pid)
            print("%s: the list loaded after %.1f s, the host's peak memory %.0f MB"
                  % (what, time.monotonic() - started, peak))
            check(peak < PEAK_LIMIT_MB, "%s: the host's peak memory below %d MB: %.0f MB" % (what, PEAK_LIMIT_MB, peak))
            shown = job.wait_drawn(lambda texts: all(any(name in t for t in texts) for name in PATIENTS), timeout=10)
            check(shown, "%s: every study's row is back: %r" % (what, job.last_drawn))
            check(all(job_record(run, name)[1] == 3 for name in PATIENTS), "%s: each study still finished: %r"
                  % (what, [job_record(run, name) for name in PATIENTS]))
        finally:
            job.stop()
        logged = log_lines(run)
        for path in damaged:
            check(any(path in line for line in logged), "%s: the log names %s" % (what, path))

checks.finish("a damaged list file and damaged marks cost the list nothing")
