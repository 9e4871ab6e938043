"""Every study goes to the clinic under the account it was received for, never under none and never
under another login's: the main job's set-up (scripts/main_job.py: the work-server fake, the debug
store) with the check as its host, reading every registration the fake receives.

1. A host opens its upload list with nobody logged in; a study arrives. Its row says it waits for a
   login, and nothing of it is stored or registered. The operator logs in: the study is uploaded
   and registered once, under the account.
2. A new host's automatic login finds the work server failing; a study arrives. The list read
   before the login shows none of the account's studies, the new study's row says why the last
   login failed, nothing of it is registered. The server comes back and, with nobody acting, the
   automatic login gets through; the study is registered once, under the account.
3. Two accounts on one host: a study received before doctor A's login joins A's list, and its
   registration is refused; the host is killed. Doctor B logs in on the next start: B's list
   shows only B's study, nothing of A's is registered under B. A logs in again: A's list shows
   only A's study, and it is registered under A.
4. A study sent with nobody logged in, the host killed, sent again whole after the restart while
   its first copy still waits: once the operator logs in it is one row counting each object once,
   stored once, registered once and reported done once.
5. Two studies received with nobody logged in, from the same device at once: one is sent again whole
   after the login, the other has only its first objects before it and the rest after. Each is one
   study in the store, each object once, under the UIDs the account gives, registered and reported
   done once."""
import json
import os
import subprocess
import sys
import tempfile
import time

import pydicom

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "Strandel"))
from before_login import (answer_login, log_in, logged_in, login_command, open_without_login, shown,  # noqa: E402
                          stored_of, texts)
from carvelin import Carvelin, Checks, free_port, wait_for  # noqa: E402
from derived_uids import suffixed  # noqa: E402
from main_job_run import (DCMTK, build, data_set_differences, decoded, fake_calls, job_record, script_fake,  # noqa: E402
                          stored_objects, write_study)

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
import main_job  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 3
# How long a study that waits for a login is watched for uploads: many times its quiet time (the
# run is 15 times faster).
HOLD = 3.0
REGISTRATIONS = ("/cbct/savectdata", "/saastool/savectdata")
# Study, Series and SOP Instance UID: what the account gives every object of its own.
UID_TAGS = (0x0020000D, 0x0020000E, 0x00080018)
# The pixel data, which the store takes compressed (compared decoded), and the padding after it.
PIXELS = (0x7FE00010, 0xFFFCFFFC)


def all_registrations(base):
    return [c["request"] for path in REGISTRATIONS for c in fake_calls(base, path)]


def registrations(base, study):
    return [r for r in all_registrations(base) if study and r.get("StudyUID") == study]


def send(scratch, port, name, folder=None):
    folder = folder or os.path.join(scratch, name)
    if not os.path.isdir(folder):
        write_study(folder, SLICES, patient_id=name, fields={"PatientName": name.capitalize() + "^Acct"})
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu %s: every object answered Success: %s" % (name, sent.stderr))
    check(wait_for(lambda: job_record(run_folder[0], name)[0], timeout=20), "%s: its job record" % name)
    return job_record(run_folder[0], name)[0]


def under(base, study, guid, name):
    """The study uploaded, registered once and only under the account guid."""
    check(wait_for(lambda: registrations(base, study), timeout=60), "%s: registered" % name)
    found = registrations(base, study)
    check(len(found) == 1 and found[0].get("doctorGuid") == guid,
          "%s: registered once, under %s: %r" % (name, guid, [r.get("doctorGuid") for r in found]))


os.environ["STRANDEL_TIME_SCALE"] = "15"
fake, base = main_job.start_fake()
host = None
run_folder = [None]
try:
    with tempfile.TemporaryDirectory() as scratch:
        run, port = os.path.join(scratch, "run"), free_port()
        run_folder[0] = run

        # 1. Nobody logged in.
        host, view = open_without_login(build, run, base, port, check)
        study = send(scratch, port, "nologin")
        check(wait_for(lambda: any("等待登录" in t for t in shown(host, view, "等待登录")), timeout=10),
              "nologin: the row says it waits for a login: %r" % texts(host, view))
        time.sleep(HOLD)
        check(not registrations(base, study) and not stored_of(run, study),
              "nologin: nothing stored or registered while no account is known: %r"
              % [r.get("doctorGuid") for r in registrations(base, study)])
        answer_login(base, "doctor-a")
        check(logged_in(host, log_in(host, login_command("doctor-a")), 15), "nologin: the operator's login")
        study = suffixed(study, "doctor-a")
        under(base, study, "doctor-a", "nologin")
        check(len(stored_of(run, study)) == SLICES, "nologin: its objects stored once: %r" % stored_of(run, study))
        host.quit()
        host = None

        # 2. The automatic login finds the work server failing, then it comes back.
        script_fake(base, "/scan/checkmobile", {"status": 503})
        host, view = open_without_login(build, run, base, port, check)
        mark = log_in(host, login_command("doctor-a", auto=True))
        check(host.wait_callback(lambda c: json.loads(c["text"]).get("command") == 310, timeout=60, since=mark),
              "failing: the automatic login's tries end")
        study = send(scratch, port, "failing")
        check(wait_for(lambda: shown(host, view, "上次登录失败"), timeout=10),
              "failing: the row says why the last login failed: %r" % texts(host, view))
        check(not shown(host, view, "Nologin"), "failing: the account's study is not in the list read before a login")
        time.sleep(HOLD)
        check(not registrations(base, study), "failing: nothing registered while the login fails")
        answer_login(base, "doctor-a")
        check(logged_in(host, mark, 60), "failing: the automatic login gets through once the server is back")
        under(base, suffixed(study, "doctor-a"), "doctor-a", "failing")
        host.quit()
        host = None

        # 3. Two accounts on one host, a kill between, the first's registration refused.
        run = os.path.join(scratch, "two")
        run_folder[0] = run
        library = main_job.prepare(build, run, base, None)
        host, view = open_without_login(build, run, base, port, check)
        # Registered under the UIDs A gives it.
        study_a = suffixed(send(scratch, port, "doca"), "doctor-a")
        script_fake(base, "/cbct/savectdata", {"code": 0, "info": "scripted refusal"})
        answer_login(base, "doctor-a")
        check(logged_in(host, log_in(host, login_command("doctor-a")), 15), "doca: A's login")
        check(wait_for(lambda: registrations(base, study_a), timeout=60), "doca: its registration tried")
        host.proc.kill()
        host.proc.wait()
        host = None
        refused = len(registrations(base, study_a))
        script_fake(base, "/cbct/savectdata", {"code": 1})

        for guid, own, other in (("doctor-b", "docb", "Doca"), ("doctor-a", None, "Docb")):
            answer_login(base, guid)
            main_job.prepare(build, run, base, None)
            host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
            view, _, _ = main_job.open_list(host, run, port, account="mobile")
            if own:
                under(base, send(scratch, port, own), guid, own)
            else:
                check(wait_for(lambda: len(registrations(base, study_a)) > refused, timeout=60),
                      "doca: registered again once A logs in again")
            check(wait_for(lambda: shown(host, view, (own or "doca").capitalize()), timeout=10),
                  "%s: the account's own study is listed" % guid)
            check(not shown(host, view, other), "%s: no study of the other account listed: %r"
                  % (guid, texts(host, view)))
            check(not [r for r in registrations(base, study_a) if r.get("doctorGuid") != "doctor-a"],
                  "%s: A's study never registered under another account" % guid)
            host.quit()
            host = None

        # 4. The resend of a study that waits for a login, with a kill between.
        run = os.path.join(scratch, "resend")
        run_folder[0] = run
        host, view = open_without_login(build, run, base, port, check)
        study = send(scratch, port, "resent")
        time.sleep(HOLD)
        host.proc.kill()
        host.proc.wait()
        host, view = open_without_login(build, run, base, port, check)
        check(wait_for(lambda: shown(host, view, "Resent"), timeout=10), "resent: its row after the restart")
        check(send(scratch, port, "resent") == study, "resent: the same study")
        time.sleep(HOLD)
        answer_login(base, "doctor-a")
        check(logged_in(host, log_in(host, login_command("doctor-a")), 15), "resent: the operator's login")
        study = suffixed(study, "doctor-a")
        under(base, study, "doctor-a", "resent")
        check(wait_for(lambda: job_record(run, "resent")[1] == 3, timeout=30), "resent: uploaded")
        reports = [c["request"].get("progress") for c in fake_calls(base, "/cbct/ctupdateprogress")
                   if c["request"].get("StudyUID") == study]
        check(reports == ["100"], "resent: reported done once: %r" % reports)
        check(len(stored_of(run, study)) == SLICES, "resent: each object stored once: %r" % stored_of(run, study))
        rows = shown(host, view, "Resent")
        counted = shown(host, view, "%d个文件" % SLICES)
        check(len(rows) == 1 and len(counted) == 1, "resent: one row, each object counted once: %r" % texts(host, view))
        host.quit()
        host = None

        # 5. A study resent whole after the login, and one split across it.
        run = os.path.join(scratch, "across")
        run_folder[0] = run
        sent = {}
        for name in ("whole", "split"):
            folder = os.path.join(scratch, name)
            write_study(folder, SLICES, patient_id=name, fields={"PatientName": name.capitalize() + "^Acct"})
            sent[name] = {str(ds.SOPInstanceUID): str(ds.StudyInstanceUID)
                          for ds in (pydicom.dcmread(os.path.join(folder, n)) for n in sorted(os.listdir(folder)))}
        # The split study's last object waits in a folder of its own until after the login.
        os.makedirs(os.path.join(scratch, "split-rest"))
        last = sorted(os.listdir(os.path.join(scratch, "split")))[-1]
        os.rename(os.path.join(scratch, "split", last), os.path.join(scratch, "split-rest", last))
        # Each sent file by the SOP Instance UID the account gives it.
        sent_files = {suffixed(str(pydicom.dcmread(os.path.join(scratch, f, n)).SOPInstanceUID), "doctor-a"):
                      os.path.join(scratch, f, n)
                      for f in ("whole", "split", "split-rest") for n in os.listdir(os.path.join(scratch, f))}
        host, view = open_without_login(build, run, base, port, check)
        for name in ("whole", "split"):
            send(scratch, port, name)
        answer_login(base, "doctor-a")
        check(logged_in(host, log_in(host, login_command("doctor-a")), 15), "across: the operator's login")
        send(scratch, port, "whole")
        send(scratch, port, "split", os.path.join(scratch, "split-rest"))
        for name, objects in sent.items():
            study = suffixed(next(iter(objects.values())), "doctor-a")
            under(base, study, "doctor-a", name)
            time.sleep(HOLD)
            reports = [c["request"].get("progress") for c in fake_calls(base, "/cbct/ctupdateprogress")
                       if c["request"].get("StudyUID") == study]
            check(reports == ["100"], "%s: reported done once: %r" % (name, reports))
            stored = stored_objects(run, lambda ds: (str(ds.PatientID), str(ds.StudyInstanceUID), str(ds.SOPInstanceUID)))
            mine = sorted(k[1:] for k, paths in stored.items() for _ in paths if k[0] == name)
            check(mine == sorted((study, suffixed(sop, "doctor-a")) for sop in objects),
                  "%s: one study in the store, each object once, under the account's UIDs: %r" % (name, mine))
            for key, paths in stored.items():
                if key[0] == name and key[2] in sent_files:
                    differences = data_set_differences(sent_files[key[2]], paths[0], leave_out=UID_TAGS + PIXELS)
                    check(not differences, "%s: stored with the data set it was sent with but its UIDs: %r"
                          % (name, differences))
                    pixels = decoded(paths[0])
                    check(pixels is not None and (pixels == pydicom.dcmread(sent_files[key[2]]).pixel_array).all(),
                          "%s: stored with the pixels it was sent with" % name)
            others = [r.get("StudyUID") for r in all_registrations(base) if r.get("StudyUID") in objects.values()]
            check(not others, "%s: never registered under the device's UIDs: %r" % (name, others))
        host.quit()
        host = None
finally:
    if host is not None:
        host.proc.kill()
    fake.kill()
    fake.wait()

checks.finish("every study under its own account")
