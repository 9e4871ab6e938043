"""Several accounts on one host of the main job's set-up, beside before_login.py (the host whose list
opens before any login, and that login): what the work-server fake received of a study's
registrations and reports, and a later login of another account on the running host."""
from before_login import answer_login, logged_in, login_command
from main_job_run import fake_calls

REGISTRATIONS = ("/cbct/savectdata", "/saastool/savectdata")
PROGRESS_REPORTS = "/cbct/ctupdateprogress"


def registrations(base, study):
    return [c["request"] for path in REGISTRATIONS for c in fake_calls(base, path)
            if study and c["request"].get("StudyUID") == study]


def progress_reports(base, study):
    return [c["request"].get("progress") for c in fake_calls(base, PROGRESS_REPORTS)
            if c["request"].get("StudyUID") == study]


def log_in_as(host, base, guid, timeout=15):
    """The account guid logs in on the running host through a login view, closed again (a host has
    one on its parent at a time); the 309 answer, None when none came in time."""
    answer_login(base, guid)
    mark = host.mark()
    login = host.request("open", mode="Password", parent=1)["view"]
    host.request("execute", view=login, command=login_command(guid))
    answered = logged_in(host, mark, timeout)
    host.request("close", view=login)
    return answered
