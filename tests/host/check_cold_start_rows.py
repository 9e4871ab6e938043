"""A cold start on a slow line: the main job's set-up (scripts/main_job.py: the work-server fake,
the debug store) with the check as its host. A first host process logs in and uploads a study,
then ends. A new host process's first act is the automatic login against a work server that
answers each login only after 5 s, past the login's time-out, so the login tries again and again;
the upload list and its Storage SCP open meanwhile and storescu sends a CT study. Its row is in
the list (the list's count of open jobs, message 321) within a second of its last answer, while
the login still tries, and nothing of it is registered before an account is known. Once the work
server answers, the login gets through; the list then shows the account's earlier study beside
the new one, each once, and the new study is uploaded and registered once, with one job record.
A host killed after such a study's row showed, before its login got through, leaves it to the next
such start, which shows its row at once, uploads it once and lists every study once."""
import glob
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, build, fake_calls, job_record, script_fake, write_study  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
import main_job  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 5
# From the study's last answer to its row, in real time.
ROW_LIMIT = 1.0
LOGIN = {"command": 110, "username": "13800000000", "password": "main-job"}
ACCOUNT = {"userguid": "main-job-user", "username": "main job"}


def messages(host, commands, view=None):
    with host.lock:
        found = list(host.callbacks)
    return [m for c, m in ((c, json.loads(c["text"])) for c in found)
            if m.get("command") in commands and (view is None or c["view"] == view)]


def send(scratch, name, port):
    folder = os.path.join(scratch, name)
    write_study(folder, SLICES, patient_id=name, fields={"PatientName": name.capitalize() + "^Row"})
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu %s: every object answered Success: %s" % (name, sent.stderr))


def stored_of(run, study):
    return [p for p in glob.glob(os.path.join(run, "debug", "**", "*.dcm"), recursive=True) if study and study in p]


def records_of(run, patient):
    found = []
    for path in glob.glob(os.path.join(run, "tempfile", "**", "*_State.ini"), recursive=True):
        with open(path, "rb") as f:
            if ("PatientID=%s\r\n" % patient) in f.read().decode("utf-16"):
                found.append(path)
    return found


def cold_start(library, run, port):
    """A new host process whose first act is the automatic login; then the upload list opens with
    its Storage SCP. The host and the list's view."""
    main_job.prepare(build, run, base, None)
    started = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
    started.request("parent", id=0, x=0, y=0, width=800, height=400)
    started.request("parent", id=1, x=0, y=0, width=300, height=200)
    login = started.request("open", mode="Password", parent=1)["view"]
    started.request("execute", view=login, command=dict(LOGIN, auto=True))
    opened = started.request("open", mode="UploadList", parent=0)["view"]
    reply = started.request("execute", view=opened, command={"command": 129, "ip": "127.0.0.1", "port": str(port),
                                                              "startup": True})["reply"]
    check(json.loads(reply).get("state"), "the Storage SCP started: %s" % reply)
    started.request("execute", view=opened, command={"command": 143, "path": os.path.join(run, "shared"),
                                                     "startup": True})
    return started, opened


os.environ["STRANDEL_TIME_SCALE"] = "15"
fake, base = main_job.start_fake()
host = None
try:
    with tempfile.TemporaryDirectory() as scratch:
        run, port = os.path.join(scratch, "run"), free_port()
        library = main_job.prepare(build, run, base, None)
        # The account's earlier study, uploaded by an earlier run.
        host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
        main_job.open_list(host, run, port, account="mobile")
        send(scratch, "earlier", port)
        check(wait_for(lambda: job_record(run, "earlier")[1] == 3, timeout=60), "the earlier study is uploaded")
        host.quit()
        host = None

        # Every login request now outlasts the login's time-out.
        script_fake(base, "/scan/checkmobile", {"delay": 5000, "list": ACCOUNT})
        asked = len(fake_calls(base, "/scan/checkmobile"))
        # The store's settings as the main job writes them at each start.
        main_job.prepare(build, run, base, None)
        host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
        host.request("parent", id=0, x=0, y=0, width=800, height=400)
        host.request("parent", id=1, x=0, y=0, width=300, height=200)
        login = host.request("open", mode="Password", parent=1)["view"]
        host.request("execute", view=login, command=dict(LOGIN, auto=True))
        check(wait_for(lambda: len(fake_calls(base, "/scan/checkmobile")) > asked, timeout=30),
              "the automatic login is at the work server")
        view = host.request("open", mode="UploadList", parent=0)["view"]
        reply = host.request("execute", view=view, command={"command": 129, "ip": "127.0.0.1", "port": str(port),
                                                            "startup": True})["reply"]
        check(json.loads(reply).get("state"), "the Storage SCP started: %s" % reply)
        host.request("execute", view=view, command={"command": 143, "path": os.path.join(run, "shared"),
                                                    "startup": True})
        send(scratch, "cold", port)
        answered = time.monotonic()
        row = wait_for(lambda: any(int(m.get("count", 0)) >= 1 for m in messages(host, (321,), view)), timeout=60)
        row_after = time.monotonic() - answered
        check(row and row_after < ROW_LIMIT, "the study's row within %.0f s of its last answer: after %.1f s"
              % (ROW_LIMIT, row_after))
        check(not messages(host, (309, 310)), "the row came while the login still tried")
        study = job_record(run, "cold")[0]
        check(study and not [c for c in fake_calls(base, "/cbct/savectdata") if c["request"].get("StudyUID") == study],
              "nothing of the study registered before an account is known")

        # The work server answers again: the login gets through.
        script_fake(base, "/scan/checkmobile", {"list": ACCOUNT})
        check(host.wait_callback(lambda c: json.loads(c["text"]).get("command") == 309, timeout=60),
              "the automatic login got through")
        check(wait_for(lambda: job_record(run, "cold")[1] == 3, timeout=60), "the new study is uploaded")
        study = job_record(run, "cold")[0]
        check(len(stored_of(run, study)) == SLICES, "its objects stored once: %r" % stored_of(run, study))
        calls = [c for c in fake_calls(base, "/cbct/savectdata") if c["request"].get("StudyUID") == study]
        check(len(calls) == 1, "registered once: %d" % len(calls))
        check(len(records_of(run, "cold")) == 1, "one job record: %r" % records_of(run, "cold"))

        def titles():
            texts = [t["text"] for t in host.request("snapshot", view=view).get("texts") or []]
            return [t for t in texts if "Earlier" in t], [t for t in texts if "Cold" in t]

        shown = wait_for(lambda: all(len(found) == 1 for found in titles()), timeout=10)
        check(shown, "the earlier study and the new one in the list, each once: %r" % (titles(),))
        host.quit()
        host = None

        # Again a cold start on the slow line; the host is killed after a study's row showed, before
        # the login got through. The next start is a cold start on the slow line too (the study's
        # row shows while its login tries), or one that logs in before it opens the list: either
        # way the study is uploaded once and each study is listed once.
        names = ["Earlier", "Cold"]
        for killed, cold_again in (("killed", True), ("restarted", False)):
            script_fake(base, "/scan/checkmobile", {"delay": 5000, "list": ACCOUNT})
            host, view = cold_start(library, run, port)
            send(scratch, killed, port)
            check(wait_for(lambda: any(int(m.get("count", 0)) >= 1 for m in messages(host, (321,), view)),
                           timeout=ROW_LIMIT), "%s: the killed run's study had its row" % killed)
            host.proc.kill()
            host.proc.wait()
            host = None
            if cold_again:
                host, view = cold_start(library, run, port)
                check(wait_for(lambda: any(int(m.get("count", 0)) >= 1 for m in messages(host, (321,), view)),
                               timeout=5), "%s: after the restart its row shows while the login tries" % killed)
                script_fake(base, "/scan/checkmobile", {"list": ACCOUNT})
                check(host.wait_callback(lambda c: json.loads(c["text"]).get("command") == 309, timeout=60),
                      "%s: the automatic login got through after the restart" % killed)
            else:
                script_fake(base, "/scan/checkmobile", {"list": ACCOUNT})
                main_job.prepare(build, run, base, None)
                host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
                view, _, _ = main_job.open_list(host, run, port, account="mobile")
            check(wait_for(lambda: job_record(run, killed)[1] == 3, timeout=60),
                  "%s: the killed run's study is uploaded" % killed)
            study = job_record(run, killed)[0]
            check(len(stored_of(run, study)) == SLICES, "%s: its objects stored once: %r" % (killed, stored_of(run, study)))
            calls = [c for c in fake_calls(base, "/cbct/savectdata") if c["request"].get("StudyUID") == study]
            check(len(calls) == 1, "%s: registered once: %d" % (killed, len(calls)))
            check(len(records_of(run, killed)) == 1, "%s: one job record: %r" % (killed, records_of(run, killed)))
            names.append(killed.capitalize())

            def all_titles():
                texts = [t["text"] for t in host.request("snapshot", view=view).get("texts") or []]
                return [[t for t in texts if name in t] for name in names]

            shown = wait_for(lambda: all(len(found) == 1 for found in all_titles()), timeout=10)
            check(shown, "%s: every study in the list once after the restart: %r" % (killed, all_titles()))
            host.quit()
            host = None
finally:
    if host is not None:
        host.proc.kill()
    fake.kill()
    fake.wait()

checks.finish("a cold start's slow login holds no row")
