"""A study stays the account's that took it when another account logs in on the same host while it is
still on its way: the main job's set-up (scripts/main_job.py: the work-server fake, the debug store)
with the check as its host, reading every registration the fake receives.

1. Doctor A receives a study; doctor B logs in 0.1 s, 1 s and 30 s after it and receives one of
   B's own (A logs in again once both are registered, for the next). Every registration of A's studies names A, once, and
   each is reported done once; the store holds each of A's objects once under A's UIDs. After a
   restart B's list shows B's studies and none of A's; A's list shows A's and none of B's.
2. A's registration is refused by the work server until B has logged in, then accepted: every try
   names A, and the study is reported done once.
3. A receives a study and the host is killed at once; the next start logs A in again and B 0.1 s
   later: the study goes under A, once."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "Strandel"))
from carvelin import Carvelin, Checks, free_port, wait_for  # noqa: E402
from derived_uids import suffixed  # noqa: E402
from main_job_run import DCMTK, build, job_record, script_fake, stored_objects, write_study  # noqa: E402
from account_logins import log_in_as, progress_reports, registrations  # noqa: E402
from before_login import answer_login, shown, texts  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
import main_job  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 20
A, B = "doctor-a", "doctor-b"
# How long after A's study B logs in (seconds, real time).
DELAYS = (0.1, 1.0, 30.0)


def send(scratch, run, port, name, slices=SLICES):
    """The study of patient name, sent whole; its Study Instance UID as the library derived it."""
    folder = os.path.join(scratch, name)
    write_study(folder, slices, patient_id=name, fields={"PatientName": name.capitalize() + "^Later"})
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu %s: every object answered Success: %s" % (name, sent.stderr))
    check(wait_for(lambda: job_record(run, name)[0], timeout=20), "%s: its job record" % name)
    return job_record(run, name)[0]


def start(run, port, guid):
    """A host whose list opens after guid's login, as each start of the host does."""
    answer_login(base, guid)
    library = main_job.prepare(build, run, base, None)
    host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
    view, _, _ = main_job.open_list(host, run, port, account="mobile")
    return host, view


def accepted_under(study, guid, name, timeout=90):
    """Every registration of the study names guid, and it is reported done once."""
    check(wait_for(lambda: progress_reports(base, study), timeout=timeout), "%s: registered and reported done" % name)
    time.sleep(1.0)  # a second registration or report would follow at once
    found = [r.get("doctorGuid") for r in registrations(base, study)]
    check(found and all(g == guid for g in found), "%s: every registration names %s: %r" % (name, guid, found))
    check(progress_reports(base, study) == ["100"], "%s: reported done once: %r" % (name, progress_reports(base, study)))


def stored_under(run, name, study, guid):
    """The store holds each object of the patient once, in the study, under guid's UIDs."""
    stored = stored_objects(run, lambda ds: (str(ds.PatientID), str(ds.StudyInstanceUID), str(ds.SOPInstanceUID)))
    mine = [(k[1], k[2]) for k, paths in stored.items() for _ in paths if k[0] == name]
    check(len(mine) == SLICES and len(set(mine)) == SLICES and all(s == study for s, _ in mine),
          "%s: each object stored once under %s's UIDs: %r" % (name, guid, sorted(mine)[:3]))


def lists_after_restart(run, port, own, others):
    """Restarted, each account's list shows its own studies and none of the other's."""
    for guid in (B, A):
        host, view = start(run, port, guid)
        try:
            check(wait_for(lambda: all(shown(host, view, n.capitalize()) for n in own[guid]), timeout=15),
                  "%s's list after a restart shows its studies %r: %r" % (guid, own[guid], texts(host, view)))
            check(not any(shown(host, view, n.capitalize()) for n in others[guid]),
                  "%s's list after a restart shows none of %r: %r" % (guid, others[guid], texts(host, view)))
        finally:
            host.quit()


os.environ["STRANDEL_TIME_SCALE"] = "15"
fake, base = main_job.start_fake()
host = None
try:
    with tempfile.TemporaryDirectory() as scratch:
        # 1. B logs in while A's study is on its way, at three moments after it was received.
        run, port = os.path.join(scratch, "later"), free_port()
        host, view = start(run, port, A)
        studies = {}
        for n, delay in enumerate(DELAYS):
            if n > 0:
                check(log_in_as(host, base, A), "A logs in again")
            name_a, name_b = "later%da" % n, "later%db" % n
            studies[name_a] = send(scratch, run, port, name_a)
            time.sleep(delay)
            check(log_in_as(host, base, B), "B logs in %.1f s after A's study" % delay)
            studies[name_b] = send(scratch, run, port, name_b)
            # Nobody else logs in before both are registered.
            accepted_under(studies[name_a], A, name_a)
            stored_under(run, name_a, studies[name_a], A)
            accepted_under(studies[name_b], B, name_b)
        host.quit()
        host = None
        names_a = [n for n in studies if n.endswith("a")]
        names_b = [n for n in studies if n.endswith("b")]
        lists_after_restart(run, port, {A: names_a, B: names_b}, {A: names_b, B: names_a})

        # 2. A's registration refused until B has logged in.
        run = os.path.join(scratch, "refused")
        host, view = start(run, port, A)
        script_fake(base, "/cbct/savectdata", {"code": 0, "info": "scripted refusal"})
        study = send(scratch, run, port, "refuseda")
        check(wait_for(lambda: len(registrations(base, study)) >= 3, timeout=60), "refused: tried and refused")
        check(log_in_as(host, base, B), "refused: B logs in")
        script_fake(base, "/cbct/savectdata", {"code": 1})
        accepted_under(study, A, "refused", timeout=120)
        stored_under(run, "refuseda", study, A)
        host.quit()
        host = None

        # 3. A's study, the host killed at once; A logs in again at the start, B right after.
        run = os.path.join(scratch, "killed")
        host, view = start(run, port, A)
        study = send(scratch, run, port, "killeda")
        host.proc.kill()
        host.proc.wait()
        host, view = start(run, port, A)
        time.sleep(0.1)
        check(log_in_as(host, base, B), "killed: B logs in after the restart")
        accepted_under(study, A, "killed")
        stored_under(run, "killeda", study, A)
        host.quit()
        host = None
finally:
    if host is not None:
        host.proc.kill()
    fake.kill()
    fake.wait()

checks.finish("a study stays the account's that took it whoever logs in later")
