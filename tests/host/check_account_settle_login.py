"""A study received before the first login is doctor A's, who logged in first, also when doctor B logs
in while it takes A's UIDs: the main job's set-up (scripts/main_job.py: the work-server fake, the
debug store) with the check as its host, reading every registration the fake receives.

A CT study of 300 slices arrives with nobody logged in; A logs in, and B as soon as the first of its
objects has A's UIDs. Every registration of the study names A, once; its records lie in A's folder;
the store holds each object once under A's UIDs; after a restart A's list shows it and B's does
not. The same again with a restart between the study's arrival and the logins."""
import os
import subprocess
import sys
import tempfile
import time

import pydicom

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "Strandel"))
from carvelin import Carvelin, Checks, free_port, wait_for  # noqa: E402
from derived_uids import suffixed  # noqa: E402
from main_job_run import DCMTK, build, job_record, stored_objects, write_study  # noqa: E402
from account_logins import log_in_as, progress_reports, registrations  # noqa: E402
from before_login import answer_login, open_without_login, shown, texts  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
import main_job  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 300
A, B = "doctor-a", "doctor-b"


def start(run, port, guid):
    """A host whose list opens after guid's login."""
    answer_login(base, guid)
    library = main_job.prepare(build, run, base, None)
    host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
    view, _, _ = main_job.open_list(host, run, port, account="mobile")
    return host, view


def settled_journal(run, study):
    return os.path.join(run, "tempfile", A, study + "_intake.txt")


def case(scratch, name, restart):
    run, port = os.path.join(scratch, name), free_port()
    folder = os.path.join(scratch, name + "-sent")
    study = write_study(folder, SLICES, patient_id=name, fields={"PatientName": name.capitalize() + "^Settle"})
    sops = [str(pydicom.dcmread(os.path.join(folder, n), stop_before_pixels=True).SOPInstanceUID)
            for n in sorted(os.listdir(folder))]
    host, view = open_without_login(build, run, base, port, check)
    try:
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "%s: every object answered Success: %s" % (name, sent.stderr))
        check(wait_for(lambda: job_record(run, name)[0], timeout=30), "%s: its job record" % name)
        if restart:
            host.proc.kill()
            host.proc.wait()
            host, view = open_without_login(build, run, base, port, check)
        mine = suffixed(study, A)
        check(log_in_as(host, base, A), "%s: A logs in" % name)
        # B logs in while the study takes A's UIDs.
        check(wait_for(lambda: os.path.exists(settled_journal(run, mine)), timeout=30),
              "%s: its objects take A's UIDs" % name)
        check(log_in_as(host, base, B), "%s: B logs in during the settle" % name)
        check(wait_for(lambda: progress_reports(base, mine), timeout=120), "%s: registered and reported done" % name)
        time.sleep(1.0)  # a second registration would follow at once
        found = [r.get("doctorGuid") for r in registrations(base, mine)]
        check(found == [A], "%s: registered once, under A: %r" % (name, found))
        others = [r.get("doctorGuid") for r in registrations(base, suffixed(study, B)) + registrations(base, study)]
        check(not others, "%s: never registered under B's or the device's UIDs: %r" % (name, others))
        check(progress_reports(base, mine) == ["100"], "%s: reported done once" % name)
        records = [p for p in (os.path.join(run, "tempfile", who, mine + "_State.ini") for who in (A, B))
                   if os.path.exists(p)]
        check(records == [os.path.join(run, "tempfile", A, mine + "_State.ini")],
              "%s: its records lie in A's folder only: %r" % (name, records))
        stored = stored_objects(run, lambda ds: (str(ds.PatientID), str(ds.StudyInstanceUID), str(ds.SOPInstanceUID)))
        kept = sorted((k[1], k[2]) for k, paths in stored.items() for _ in paths if k[0] == name)
        check(kept == sorted((mine, suffixed(sop, A)) for sop in sops),
              "%s: each object stored once under A's UIDs (%d stored)" % (name, len(kept)))
    finally:
        host.quit()
    for guid, listed in ((B, False), (A, True)):
        host, view = start(run, port, guid)
        try:
            seen = bool(wait_for(lambda: shown(host, view, name.capitalize()), timeout=10 if listed else 3))
            check(seen == listed, "%s: %s's list after a restart %s it: %r"
                  % (name, guid, "shows" if listed else "does not show", texts(host, view)))
        finally:
            host.quit()


os.environ["STRANDEL_TIME_SCALE"] = "15"
fake, base = main_job.start_fake()
try:
    with tempfile.TemporaryDirectory() as scratch:
        case(scratch, "settle", restart=False)
        case(scratch, "restarted", restart=True)
finally:
    fake.kill()
    fake.wait()

checks.finish("a study received before the first login stays the first account's while another logs in")
