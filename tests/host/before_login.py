"""A host of the main job's set-up (scripts/main_job.py: the work-server fake, the debug store) whose
upload list opens before any login, as at a start with the password not typed yet, and the login
that follows: for the checks of studies received while no account is known."""
import json
import os
import sys

from carvelin import Carvelin

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
import main_job  # noqa: E402


def login_command(guid, auto=False):
    return {"command": 110, "username": guid, "password": "main-job", "auto": auto}


def answer_login(base, guid):
    """The work-server fake logs the next mobile login in as guid."""
    from main_job_run import script_fake
    script_fake(base, "/scan/checkmobile", {"list": {"userguid": guid, "username": guid}})


def open_without_login(build, run, base, port, check):
    """A host whose list opens before any login (its Storage SCP on the port, the run's shared
    folder); the host and the list's view."""
    library = main_job.prepare(build, run, base, None)
    host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
    host.request("parent", id=0, x=0, y=0, width=800, height=400)
    host.request("parent", id=1, x=0, y=0, width=300, height=200)
    view = host.request("open", mode="UploadList", parent=0)["view"]
    reply = host.request("execute", view=view, command={"command": 129, "ip": "127.0.0.1", "port": str(port),
                                                        "startup": True})["reply"]
    check(json.loads(reply).get("state"), "the Storage SCP started: %s" % reply)
    host.request("execute", view=view, command={"command": 143, "path": os.path.join(run, "shared"),
                                                "startup": True})
    return host, view


def log_in(host, command):
    """A login view that sends the command; the mark of the host's callbacks before it."""
    with host.lock:
        mark = len(host.callbacks)
    login = host.request("open", mode="Password", parent=1)["view"]
    host.request("execute", view=login, command=command)
    return mark


def logged_in(host, mark, timeout):
    return host.wait_callback(lambda c: json.loads(c["text"]).get("command") == 309, timeout=timeout, since=mark)


def texts(host, view):
    """The texts the list's window drew in its last frame."""
    return [t["text"] for t in host.request("snapshot", view=view).get("texts") or []]


def shown(host, view, name):
    return [t for t in texts(host, view) if name in t]


def stored_of(run, study):
    """The names of the debug store's objects under the study."""
    found = []
    for folder, _, names in os.walk(os.path.join(run, "debug")):
        found += [n for n in names if study and study in os.path.join(folder, n)]
    return found
