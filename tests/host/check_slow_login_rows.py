"""A slow work server's logins hold neither the list nor the uploads: the main job's set-up
(scripts/main_job.py: the work-server fake, the debug store) with the check as its host. The
operator is logged in; then the work server answers a login only after 5 s, past the login's
time-out, and an automatic login (which tries again and again) starts before the host opens the
upload list and its Storage SCP, as at the host's start. Meanwhile storescu sends a CT study: its
row is in the list (the list's count of open jobs, message 321, counts it) within seconds of the
study's last answer, and its objects reach the store while the login still tries."""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, build, fake_calls, script_fake, stored, write_study  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
import main_job  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 5
# From the study's last answer to its row: the study's quiet time (run 15 times faster) and the
# list's reload, with room for a busy machine.
ROW_LIMIT = 3.0
LOGIN = {"command": 110, "username": "13800000000", "password": "main-job"}


def messages(host, commands, view=None):
    with host.lock:
        found = list(host.callbacks)
    return [m for c, m in ((c, json.loads(c["text"])) for c in found)
            if m.get("command") in commands and (view is None or c["view"] == view)]


os.environ["STRANDEL_TIME_SCALE"] = "15"
fake, base = main_job.start_fake()
host = None
try:
    with tempfile.TemporaryDirectory() as scratch:
        run, port = os.path.join(scratch, "run"), free_port()
        folder = os.path.join(scratch, "study")
        write_study(folder, SLICES, patient_id="slow-login")
        library = main_job.prepare(build, run, base, None)
        host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
        host.request("parent", id=0, x=0, y=0, width=800, height=400)
        host.request("parent", id=1, x=0, y=0, width=300, height=200)
        login = host.request("open", mode="Password", parent=1)["view"]
        host.request("execute", view=login, command=dict(LOGIN, auto=False))
        check(host.wait_callback(lambda c: json.loads(c["text"]).get("command") == 309, timeout=15),
              "the operator logged in")
        # Every login request now outlasts the login's time-out.
        script_fake(base, "/scan/checkmobile",
                    {"delay": 5000, "list": {"userguid": "main-job-user", "username": "main job"}})
        asked = len(fake_calls(base, "/scan/checkmobile"))
        ended = len(messages(host, (309, 310)))
        host.request("execute", view=login, command=dict(LOGIN, auto=True))
        check(wait_for(lambda: len(fake_calls(base, "/scan/checkmobile")) > asked, timeout=30),
              "the automatic login is at the work server")
        view = host.request("open", mode="UploadList", parent=0)["view"]
        reply = host.request("execute", view=view, command={"command": 129, "ip": "127.0.0.1", "port": str(port),
                                                            "startup": True})["reply"]
        check(json.loads(reply).get("state"), "the Storage SCP started: %s" % reply)
        host.request("execute", view=view, command={"command": 143, "path": os.path.join(run, "shared"),
                                                    "startup": True})
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                              env=DCMTK, capture_output=True, text=True)
        answered = time.monotonic()
        check(sent.returncode == 0, "storescu: every object answered Success: %s" % sent.stderr)
        row = wait_for(lambda: any(int(m.get("count", 0)) >= 1 for m in messages(host, (321,), view)), timeout=90)
        row_after = time.monotonic() - answered
        check(row and row_after < ROW_LIMIT, "the study's row within %.0f s of its last answer: after %.1f s"
              % (ROW_LIMIT, row_after))
        whole = wait_for(lambda: stored(run) >= SLICES, timeout=90)
        stored_after = time.monotonic() - answered
        login_ended = messages(host, (309, 310))[ended:]
        check(whole, "the study's %d objects in the store: %d" % (SLICES, stored(run)))
        check(not login_ended, "stored after %.1f s, while the login still tried: %r" % (stored_after, login_ended))
        host.quit()
        host = None
finally:
    if host is not None:
        host.proc.kill()
    fake.kill()
    fake.wait()

checks.finish("a slow login holds neither the list nor the uploads")
