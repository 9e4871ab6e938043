"""Logins of several accounts on one host for the checks of the main job's accounts: the work-server
fake's answer to a mobile login, a login view that sends it, the registrations the fake received,
what the list's window shows and what the debug store holds of a study."""
import json
import os

from main_job_run import fake_calls, script_fake

REGISTRATIONS = ("/cbct/savectdata", "/saastool/savectdata")
PROGRESS_REPORTS = "/cbct/ctupdateprogress"


def login_command(guid, auto=False):
    return {"command": 110, "username": guid, "password": "main-job", "auto": auto}


def answer_login(base, guid):
    """The fake answers the next mobile logins with the account guid."""
    script_fake(base, "/scan/checkmobile", {"list": {"userguid": guid, "username": guid}})


def all_registrations(base):
    return [c["request"] for path in REGISTRATIONS for c in fake_calls(base, path)]


def registrations(base, study):
    return [r for r in all_registrations(base) if study and r.get("StudyUID") == study]


def progress_reports(base, study):
    return [c["request"].get("progress") for c in fake_calls(base, PROGRESS_REPORTS)
            if c["request"].get("StudyUID") == study]


def texts(host, view):
    return [t["text"] for t in host.request("snapshot", view=view).get("texts") or []]


def shown(host, view, name):
    return [t for t in texts(host, view) if name in t]


def stored_of(run, study):
    found = []
    for folder, _, names in os.walk(os.path.join(run, "debug")):
        found += [n for n in names if study and study in os.path.join(folder, n)]
    return found


def log_in(host, command):
    """A login view that sends the command; the mark of the host's callbacks before it."""
    with host.lock:
        mark = len(host.callbacks)
    login = host.request("open", mode="Password", parent=1)["view"]
    host.request("execute", view=login, command=command)
    return mark


def logged_in(host, mark, timeout):
    return host.wait_callback(lambda c: json.loads(c["text"]).get("command") == 309, timeout=timeout, since=mark)


def log_in_as(host, base, guid, timeout=15):
    """The account guid logs in on the running host through a login view, closed again (a host has
    one on its parent at a time); the 309 answer, None when none came in time."""
    answer_login(base, guid)
    with host.lock:
        mark = len(host.callbacks)
    login = host.request("open", mode="Password", parent=1)["view"]
    host.request("execute", view=login, command=login_command(guid))
    answered = logged_in(host, mark, timeout)
    host.request("close", view=login)
    return answered
