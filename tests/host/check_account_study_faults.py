"""A study received while no account is known goes to the clinic whole under the account that takes
it, or its row names what is missing; nothing of it is called done while one of its objects is
missing. The main job's set-up (scripts/main_job.py: the work-server fake, the debug store) with the
check as its host, the run folder changed between runs as a disk fault, a full disk or a kill
leaves it.

1. Damaged objects: nine 5-object CT studies received before the login, the host quit, then in each
   one object cut to 60 %, emptied, filled with garbage or replaced by a folder (the first or the
   third), or its file removed. A start with the login: each study's four intact objects are stored
   once under the account's UIDs with the data set and pixels they were sent with, its row names
   the damaged or gone one, it is not done and no final progress is reported. The device sends the
   damaged objects again: each study is done, all five stored once, one final progress each.
2. A full disk: a 300-slice study received before the login on a small disk that then has 2.5 MiB
   left, and a login. Nothing of the study is stored while the disk is full; its row names the
   failure, the host is told so once. Room is made, the host killed while the study is written
   anew and started again: the study is stored whole, once, with one final progress, and the log
   never calls one of its stored objects gone.
3. Lost journals: five 5-object CT studies received before the login, the host quit, then each
   study's intake journal emptied, removed, filled with NUL bytes, its last line cut, or one line's
   PreAccountStudyUID emptied. A start with the login: each study is stored whole, once, under the
   account's UIDs, done with one final progress; no row names a file gone and none reads "DICOM
   接收中..." while no device sends.
4. A study on both sides of the login: three objects received while logged in, the host killed
   before it uploads; a cold start before the login, the rest (or the whole study again) sent, a
   kill; a start with the login. Each study is one row counting five files, stored once (a maker
   whose objects keep their UIDs too), done with one final progress, and the record in the folder
   without an account is gone, also after two more starts.

After each kind nothing of the studies is left in the folder without an account: no row, record,
journal or received file, and no temporary file of a settle anywhere."""
import glob
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import pydicom

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "Strandel"))
import small_disk  # noqa: E402
from before_login import answer_login, log_in, logged_in, login_command, open_without_login, texts  # noqa: E402
from carvelin import Carvelin, Checks, free_port, wait_for  # noqa: E402
from derived_uids import suffixed  # noqa: E402
from main_job_run import (DCMTK, build, data_set_differences, decoded, fake_calls, log_lines,  # noqa: E402
                          stored_objects, write_study)

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
import main_job  # noqa: E402

checks = Checks()
check = checks.check
GUID = "doctor-a"
COUNT = 5
DAMAGED, MISSING = "文件已损坏：", "文件不存在："
SETTLE_FAILED = "登录前收到的影像尚未归入账户，将自动重试："
RECEIVING = "DICOM 接收中..."
# How long a study is watched for what must not happen: many times its quiet time (the run is 15
# times faster).
HOLD = 3.0
# Study, Series and SOP Instance UID, the pixel data (stored compressed, compared decoded) and the
# padding after it.
LEFT_OUT = (0x0020000D, 0x0020000E, 0x00080018, 0x7FE00010, 0xFFFCFFFC)


def send(port, paths):
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port)] + list(paths),
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu %s: every object answered Success: %s" % (paths[:1], sent.stderr))


def new_study(scratch, name, count=COUNT, maker="ACME"):
    """The study's files, in sending order; its Study Instance UID."""
    folder = os.path.join(scratch, "sent", name)
    study = write_study(folder, count, patient_id=name, fields={"PatientName": name.capitalize() + "^Faults",
                                                                "Manufacturer": maker})
    # write_study names them by their index, from "ct00.dcm".
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder), key=lambda n: int(n[2:-4]))], study


def root(run):
    return os.path.join(run, "tempfile")


def account(run):
    return os.path.join(run, "tempfile", GUID)


def record(folder, study):
    """The state and the row's error text of the study's record in the queue folder; (None, None)
    while there is none."""
    try:
        with open(os.path.join(folder, study + "_State.ini"), "rb") as f:
            text = f.read().decode("utf-16")
    except FileNotFoundError:
        return None, None
    state = re.search(r"^state=(-?\d+)", text, re.M)
    error = re.search(r"^ErrorInfo=(.*?)\r?$", text, re.M)
    return (int(state.group(1)) if state else None), (error.group(1) if error else "")


def journal_files(folder, study):
    """The received files the study's journal in the queue folder names, by Instance Number."""
    files = {}
    try:
        with open(os.path.join(folder, study + "_intake.txt"), encoding="utf-8") as lines:
            for line in lines:
                path = json.loads(line)["file"]
                files[int(pydicom.dcmread(path, stop_before_pixels=True).InstanceNumber)] = path
    except FileNotFoundError:
        pass
    return files


def final_reports(base, study):
    return [c["request"].get("progress") for c in fake_calls(base, "/cbct/ctupdateprogress")
            if c["request"].get("StudyUID") == study and c["request"].get("progress") == "100"]


def stored_as_sent(run, name, paths, numbers, kept_uids=False):
    """Each object of the numbers (Instance Numbers, from 1) in the store once, under the account's
    UIDs (or its own for a maker that keeps them), with its data set and pixels as sent; no other
    object of the patient."""
    stored = stored_objects(run, lambda ds: (str(ds.PatientID), int(ds.InstanceNumber), str(ds.StudyInstanceUID),
                                             str(ds.SOPInstanceUID)))
    mine = {key[1:]: found for key, found in stored.items() if key[0] == name}
    expected = {}
    for number in numbers:
        sent = pydicom.dcmread(paths[number - 1], stop_before_pixels=True)
        uids = (str(sent.StudyInstanceUID), str(sent.SOPInstanceUID))
        expected[(number,) + (uids if kept_uids else tuple(suffixed(u, GUID) for u in uids))] = paths[number - 1]
    check(sorted(mine) == sorted(expected) and all(len(found) == 1 for found in mine.values()),
          "%s: objects %r in the store once, under the account's UIDs: %r" % (
              name, list(numbers), sorted(set(mine) ^ set(expected)) or [k for k, f in mine.items() if len(f) != 1]))
    for key, sent_path in expected.items():
        for path in mine.get(key, [])[:1]:
            differences = data_set_differences(sent_path, path, leave_out=LEFT_OUT)
            pixels = decoded(path)
            check(not differences and pixels is not None and (pixels == pydicom.dcmread(sent_path).pixel_array).all(),
                  "%s: object %d stored with the data set and pixels it was sent with: %r" % (name, key[0], differences))


def nothing_left(run, studies, what):
    """No record, journal or received file of the studies in the folder without an account, no
    temporary file of a rewrite anywhere under the queue folders."""
    left = [p for s in studies for p in glob.glob(os.path.join(root(run), glob.escape(s) + "_*"))]
    left += glob.glob(os.path.join(root(run), "dicom", "*"))
    left += glob.glob(os.path.join(root(run), "**", "*.tmp"), recursive=True)
    left += glob.glob(os.path.join(root(run), "**", "settling", "*"), recursive=True)
    check(not left, "%s: nothing left of the studies received before the login: %d, %r" % (what, len(left), left[:4]))
    named = [s for s in studies if listed(root(run), s)]
    check(not named, "%s: no row of the studies under their old UIDs: %r" % (what, named))


def under_device_uids(base, run, studies):
    """What was stored or registered under the device's own Study Instance UIDs."""
    stored = stored_objects(run, lambda ds: str(ds.StudyInstanceUID))
    registered = [c["request"].get("StudyUID") for path in ("/cbct/savectdata", "/cbct/ctupdateprogress")
                  for c in fake_calls(base, path)]
    return [s for s in studies if s in stored or s in registered]


def start_with_login(run, port, base):
    """A host that logs in as the account and then opens its list; the host and the view."""
    answer_login(base, GUID)
    library = main_job.prepare(build, run, base, None)
    host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
    view, _, _ = main_job.open_list(host, run, port, account="mobile")
    return host, view


def listed(folder, study):
    """How many entries of the list file in the queue folder name the study (the list's rows)."""
    try:
        with open(os.path.join(folder, "datalist.ini"), "rb") as f:
            text = f.read().decode("utf-16")
    except FileNotFoundError:
        return 0
    section = text.split("[list]", 1)[1].split("\n[", 1)[0] if "[list]" in text else ""
    return sum(1 for line in section.splitlines() if line.strip().partition("=")[2] == study)


def stop(host):
    if host is not None and host.proc.poll() is None:
        host.quit()


def kill(host):
    host.proc.kill()
    host.proc.wait()


def received_before_login(run, port, base, studies):
    """The studies (name -> (paths, study)) sent to a list opened before any login, the host quit."""
    host, _ = open_without_login(build, run, base, port, check)
    for paths, _ in studies.values():
        send(port, paths)
    check(wait_for(lambda: all(len(journal_files(root(run), s)) == len(p) for p, s in studies.values()), timeout=30),
          "every object journalled before the login")
    stop(host)


def damaged_objects(scratch, base, port):
    run = os.path.join(scratch, "damaged")
    damages = {"cut": lambda p: os.truncate(p, os.path.getsize(p) * 6 // 10),
               "emptied": lambda p: os.truncate(p, 0),
               "garbage": lambda p: open(p, "wb").write(os.urandom(os.path.getsize(p))),
               "folder": lambda p: (os.remove(p), os.mkdir(p)),
               "removed": os.remove}
    # Name -> (damage, Instance Number, what the row may call it).
    cases = {"%s%d" % (damage, number): (damage, number, (MISSING,) if damage == "removed" else
                                         (DAMAGED, MISSING) if damage == "folder" else (DAMAGED,))
             for damage in damages for number in (1, 3) if (damage, number) != ("removed", 1)}
    studies = {name: new_study(scratch, name) for name in cases}
    received_before_login(run, port, base, studies)
    for name, (damage, number, _) in cases.items():
        damages[damage](journal_files(root(run), studies[name][1])[number])

    host, view = start_with_login(run, port, base)
    try:
        for name, (damage, number, leads) in cases.items():
            paths, study = studies[name]
            mine = suffixed(study, GUID)
            sop = suffixed(str(pydicom.dcmread(paths[number - 1]).SOPInstanceUID), GUID)
            named = lambda: record(account(run), mine)[1] or ""  # noqa: E731
            check(wait_for(lambda: record(account(run), mine)[0] == -1 and
                           any(named().startswith(lead + sop + ".") for lead in leads), timeout=30),
                  "%s: the study fails, its row naming the %s object: %r" % (name, damage, record(account(run), mine)))
            stored_as_sent(run, name, paths, [n for n in range(1, COUNT + 1) if n != number])
            check(not final_reports(base, mine), "%s: no final progress while one is missing" % name)
        check(not under_device_uids(base, run, [s for _, s in studies.values()]),
              "damaged: nothing stored or registered under the device's UIDs")

        for name, (_, number, _) in cases.items():
            send(port, [studies[name][0][number - 1]])
        for name in cases:
            paths, study = studies[name]
            mine = suffixed(study, GUID)
            check(wait_for(lambda: record(account(run), mine)[0] == 3, timeout=30),
                  "%s: done once the device sent the object again: %r" % (name, record(account(run), mine)))
            stored_as_sent(run, name, paths, range(1, COUNT + 1))
            check(wait_for(lambda: final_reports(base, mine) == ["100"], timeout=10),
                  "%s: one final progress: %r" % (name, final_reports(base, mine)))
            check(listed(account(run), mine) == 1, "%s: one row" % name)
        nothing_left(run, [s for _, s in studies.values()], "damaged")
    finally:
        stop(host)


def full_disk(scratch, base, port):
    run = os.path.join(scratch, "full")
    if not small_disk.mount_tmpfs(root(run), "size=48m", "a disk that fills during the settle"):
        return
    host = None
    try:
        paths, study = new_study(scratch, "full", 300)
        mine = suffixed(study, GUID)
        host, view = open_without_login(build, run, base, port, check)
        send(port, paths)
        check(wait_for(lambda: len(journal_files(root(run), study)) == 300, timeout=60), "full: the study journalled")
        ballast = small_disk.fill(root(run))
        os.truncate(ballast, os.path.getsize(ballast) - 5 * (1 << 19))
        answer_login(base, GUID)
        mark = log_in(host, login_command(GUID))
        check(logged_in(host, mark, 15), "full: the operator's login")
        check(wait_for(lambda: any(t.startswith(SETTLE_FAILED) for t in texts(host, view)), timeout=30),
              "full: the row names the failure: %r" % texts(host, view))
        time.sleep(HOLD)
        check(not stored_objects(run, lambda ds: str(ds.PatientID)), "full: nothing stored while the disk is full")
        check(not final_reports(base, mine), "full: no final progress while the disk is full")
        with host.lock:
            callbacks = list(host.callbacks[mark:])
        told = [json.loads(c["text"]).get("message") for c in callbacks
                if SETTLE_FAILED in json.loads(c["text"]).get("message", "")]
        check(len(told) == 1, "full: the host told of the failure once: %r" % told[:3])
        # Room is made; the host is killed while the settle writes the study anew.
        os.remove(ballast)
        writing = lambda: [p for p in glob.glob(os.path.join(account(run), "dicom", "**", "*"), recursive=True)  # noqa: E731
                           if os.path.isfile(p) and (p.endswith(".tmp") or os.sep + "settling" + os.sep in p)]
        check(wait_for(writing, timeout=60), "full: the settle writes once there is room")
        kill(host)
        host, view = start_with_login(run, port, base)
        check(wait_for(lambda: record(account(run), mine)[0] == 3, timeout=120),
              "full: done once there is room: %r" % (record(account(run), mine),))
        stored_as_sent(run, "full", paths, range(1, 301))
        check(wait_for(lambda: final_reports(base, mine) == ["100"], timeout=10),
              "full: one final progress: %r" % final_reports(base, mine))
        gone = [line for line in log_lines(run) if "is gone" in line]
        check(not gone, "full: the log calls no stored object gone: %r" % gone[:3])
        stop(host)
        host = None
        nothing_left(run, [study], "full")
    finally:
        stop(host)
        small_disk.unmount(root(run))


def lost_journals(scratch, base, port):
    run = os.path.join(scratch, "journals")

    def cut_last(path):
        with open(path, "rb") as f:
            text = f.read()
        last = text.rstrip(b"\n").rfind(b"\n") + 1
        with open(path, "wb") as f:
            f.write(text[:last + (len(text) - last) // 2])

    def empty_pre_account(path):
        with open(path, encoding="utf-8") as f:
            lines = f.readlines()
        lines[2] = re.sub(r'"PreAccountStudyUID":"[^"]*"', '"PreAccountStudyUID":""', lines[2])
        with open(path, "w", encoding="utf-8") as f:
            f.writelines(lines)

    damages = {"jemptied": lambda p: os.truncate(p, 0),
               "jremoved": os.remove,
               "jnul": lambda p: open(p, "r+b").write(b"\0" * os.path.getsize(p)),
               "jcut": cut_last,
               "jnostudy": empty_pre_account}
    studies = {name: new_study(scratch, name) for name in damages}
    received_before_login(run, port, base, studies)
    for name, damage in damages.items():
        damage(os.path.join(root(run), studies[name][1] + "_intake.txt"))

    host, view = start_with_login(run, port, base)
    try:
        seen = set()

        def done():
            seen.update(t for t in texts(host, view) if t == RECEIVING or t.startswith(MISSING))
            return all(record(account(run), suffixed(s, GUID))[0] == 3 for _, s in studies.values())

        check(wait_for(done, timeout=90), "journals: every study done: %r"
              % {n: record(account(run), suffixed(s, GUID)) for n, (_, s) in studies.items()})
        check(not seen, "journals: no row says a file is gone, or that objects are received: %r" % sorted(seen))
        for name, (paths, study) in studies.items():
            stored_as_sent(run, name, paths, range(1, COUNT + 1))
            check(wait_for(lambda: final_reports(base, suffixed(study, GUID)) == ["100"], timeout=10),
                  "%s: one final progress: %r" % (name, final_reports(base, suffixed(study, GUID))))
        check(not under_device_uids(base, run, [s for _, s in studies.values()]),
              "journals: nothing stored or registered under the device's UIDs")
        nothing_left(run, [s for _, s in studies.values()], "journals")
    finally:
        stop(host)


def both_sides(scratch, base, port):
    run = os.path.join(scratch, "both")
    # Name -> (maker, objects received while logged in, objects sent before the login after a cold start).
    cases = {"keptresent": ("KORVAL", [1, 2, 3], [1, 2, 3, 4, 5]),
             "ownresent": ("ACME", [1, 2, 3], [1, 2, 3, 4, 5]),
             "ownsplit": ("ACME", [3, 4, 5], [1, 2])}
    studies = {name: new_study(scratch, name, maker=maker) for name, (maker, _, _) in cases.items()}
    uid = {name: study if cases[name][0] == "KORVAL" else suffixed(study, GUID) for name, (_, study) in studies.items()}
    # In real time a study waits seconds for more objects: the kill comes before it uploads.
    os.environ["STRANDEL_TIME_SCALE"] = "1"
    host, _ = start_with_login(run, port, base)
    os.environ["STRANDEL_TIME_SCALE"] = "15"
    for name, (_, logged, _) in cases.items():
        send(port, [studies[name][0][n - 1] for n in logged])
    check(wait_for(lambda: all(len(journal_files(account(run), uid[n])) == len(cases[n][1]) for n in cases), timeout=30),
          "both: the objects received while logged in journalled")
    kill(host)
    host, _ = open_without_login(build, run, base, port, check)
    for name, (_, _, before) in cases.items():
        send(port, [studies[name][0][n - 1] for n in before])
    check(wait_for(lambda: all(len(journal_files(root(run), s)) == len(cases[n][2]) for n, (_, s) in studies.items()),
                   timeout=30), "both: the objects sent before the login journalled")
    kill(host)
    check(not stored_objects(run, lambda ds: str(ds.PatientID)), "both: nothing stored before the login")
    for start in range(3):
        host, view = start_with_login(run, port, base)
        try:
            for name, (maker, _, _) in cases.items():
                check(wait_for(lambda: record(account(run), uid[name])[0] == 3, timeout=30),
                      "%s: done (start %d): %r" % (name, start + 1, record(account(run), uid[name])))
                check(wait_for(lambda: final_reports(base, uid[name]) == ["100"], timeout=10),
                      "%s: one final progress (start %d): %r" % (name, start + 1, final_reports(base, uid[name])))
                check(listed(account(run), uid[name]) == 1, "%s: one row (start %d)" % (name, start + 1))
                counted = [t for t in texts(host, view) if t.startswith("检查：") and "%d个文件" % COUNT not in t]
                check(not counted, "%s: every row counts five files (start %d): %r" % (name, start + 1, counted))
                stored_as_sent(run, name, studies[name][0], range(1, COUNT + 1), kept_uids=maker == "KORVAL")
                check(record(root(run), studies[name][1]) == (None, None),
                      "%s: no record left in the folder without an account (start %d)" % (name, start + 1))
        finally:
            stop(host)
    nothing_left(run, [s for _, s in studies.values()], "both")


os.environ["STRANDEL_TIME_SCALE"] = "15"
fake, base = main_job.start_fake()
try:
    with tempfile.TemporaryDirectory() as scratch:
        port = free_port()
        kinds = sys.argv[1:] or ["damaged", "full", "journals", "both"]
        for kind, run_kind in (("damaged", damaged_objects), ("full", full_disk), ("journals", lost_journals),
                               ("both", both_sides)):
            if kind in kinds:
                began = time.monotonic()
                run_kind(scratch, base, port)
                print("%s: %.0f s" % (kind, time.monotonic() - began))
finally:
    fake.kill()
    fake.wait()

checks.finish("every study received before the login goes whole under its account, or names what is missing")
