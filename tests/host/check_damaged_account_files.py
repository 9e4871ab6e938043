"""Files of ours the disk damaged cost at most what they held: the main job's set-up
(scripts/main_job.py: the work-server fake, the debug store) with the check as its host.

"taken.ini" (the folder without an account's record of which account took which study) and the
account's "partaborts.ini" (the aborts of uploads in parts the store has not taken yet) are each
replaced by a folder, and by a file the disk cannot read (a FUSE file whose reads fail with EIO,
where FUSE can be mounted). "taken.ini" is damaged while a study received before any login waits,
then the operator logs in; "partaborts.ini" before a start that logs in. Each time the login answers,
the list loads, a study received after the login is stored and registered, and a level-2 line of the
library's log names the damaged file."""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, build, job_record, log_lines, write_study  # noqa: E402
from account_logins import progress_reports  # noqa: E402
from before_login import answer_login, log_in, logged_in, login_command, open_without_login, texts  # noqa: E402
from unreadable_fs import UnreadableFiles, available  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
import main_job  # noqa: E402

checks = Checks()
check = checks.check
A = "doctor-a"
# A login and a reload take well under a second; one that hangs on a damaged file never ends.
DEADLINE = 30


def send(scratch, run, port, name):
    folder = os.path.join(scratch, name + "-sent")
    write_study(folder, 2, patient_id=name, fields={"PatientName": name.capitalize() + "^Damaged"})
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "%s: every object answered Success: %s" % (name, sent.stderr))
    check(wait_for(lambda: job_record(run, name)[0], timeout=20), "%s: its job record" % name)
    return job_record(run, name)[0]


def open_after_login(run, port):
    """A host that logs A in and then opens its list, as each start of the host does."""
    library = main_job.prepare(build, run, base, None)
    host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
    try:
        view, _, mark = main_job.open_list(host, run, port, account="mobile")
    except RuntimeError as e:
        check(False, str(e))
        host.proc.kill()
        return None, None, None
    return host, view, mark


def list_loaded(host, view, since):
    """The list's count of open jobs, which it sends once its reload has ended."""
    return host.wait_callback(lambda c: c["view"] == view and json.loads(c["text"]).get("command") == 321,
                              timeout=DEADLINE, since=since)


def damage(path, how, unreadable):
    if how == "folder":
        os.makedirs(os.path.join(path, "inside"))
    else:
        os.symlink(unreadable.path(os.path.basename(path)), path)


def named_in_log(run, path):
    return [line for line in log_lines(run) if line.startswith("2,") and path in line]


def goes_on(scratch, run, port, host, view, name, what):
    """A study received now is stored and registered: a list whose reload hangs holds every object it
    receives, and it would go nowhere."""
    study = send(scratch, run, port, name)
    check(wait_for(lambda: progress_reports(base, study), timeout=60),
          "%s: a study received after the login is stored and registered" % what)
    check(not [t for t in texts(host, view) if "加载列表" in t], "%s: the list is loaded: %r" % (what, texts(host, view)))


def case(scratch, name, damaged, how, unreadable):
    run, port = os.path.join(scratch, name), free_port()
    what = "%s as %s" % (damaged, how)
    answer_login(base, A)
    if damaged == "taken.ini":
        # Read by the first login, which takes the studies received before it.
        path = os.path.join(run, "tempfile", damaged)
        host, view = open_without_login(build, run, base, port, check)
        # A new host: its callbacks are the list's from the first on.
        check(list_loaded(host, view, 0), "%s: the list read before the login loads" % what)
        send(scratch, run, port, name + "-before")
        damage(path, how, unreadable)
        try:
            check(logged_in(host, log_in(host, login_command(A)), DEADLINE), "%s: the login answers" % what)
            goes_on(scratch, run, port, host, view, name + "-first", what)
        finally:
            host.quit()
    else:
        path = os.path.join(run, "tempfile", A, damaged)
        os.makedirs(os.path.dirname(path))
        damage(path, how, unreadable)
    # Read by the reload of the account's list at the host's start.
    host, view, mark = open_after_login(run, port)
    if host is None:
        return
    try:
        check(list_loaded(host, view, mark), "%s: the account's list loads at the start" % what)
        goes_on(scratch, run, port, host, view, name, what)
        check(wait_for(lambda: named_in_log(run, path), timeout=10), "%s: a level-2 log line names %s" % (what, path))
    finally:
        host.quit()


os.environ["STRANDEL_TIME_SCALE"] = "15"
fake, base = main_job.start_fake()
try:
    with tempfile.TemporaryDirectory() as scratch:
        hows, unreadable = ["folder"], None
        why = available()
        if why:
            print("NOTE: the unreadable files are left out: %s" % why)
        else:
            unreadable = UnreadableFiles(os.path.join(scratch, "unreadable"), ["taken.ini", "partaborts.ini"]).mount()
            hows.append("unreadable bytes")
        try:
            for damaged in ("taken.ini", "partaborts.ini"):
                for n, how in enumerate(hows):
                    case(scratch, "%s%d" % (damaged.split(".")[0], n), damaged, how, unreadable)
        finally:
            if unreadable:
                unreadable.unmount()
finally:
    fake.kill()
    fake.wait()

checks.finish("a damaged taken.ini or partaborts.ini costs at most what it held")
