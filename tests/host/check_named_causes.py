"""Each failure names its real cause, and a slow work server is not flooded: the main job's set-up
(scripts/main_job.py: the work-server fake, the debug store) with the check as its host.
  - the work server takes a study's registration, then its final report, and the connection
    closes before its answer (an answer lost on its way back): the row says the connection broke
    before the server's answer, not that the server cannot be reached;
  - a port another program holds: the start of a DICOM service on it says the port is taken, not
    that the network is at fault;
  - a work server that answers a login only after 40 s, past the login's time-out of 3 s: an
    automatic login keeps trying, at a pace that grows with each attempt (within a try as between
    tries), so that the server gets a few attempts a minute, not one every 4 s. This one runs in
    real time (a time scale of 1), for a minute."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, write_study  # noqa: E402

REGISTRATION = "/cbct/savectdata"
REPORT = "/cbct/ctupdateprogress"
LOGIN = "/scan/checkmobile"
REGISTRATION_FAILED = "上传检查信息错误："
REPORT_FAILED = "提交检查信息错误："
ANSWER_LOST = "服务器应答前连接中断"
NOT_REACHED = "无法连接服务器"
PORT_TAKEN = "服务启动失败，端口 %d 已被其他程序占用！"
# The automatic login's attempts in the minute after it began: a try's first, then one after 10 s
# and one after 20 s more (3 s each until the time-out), where a pause of 1 s sent 13.
LOGIN_WINDOW = 60
MOST_LOGINS = 4
checks = Checks()
check = checks.check


def row_says(*parts):
    """The row's text holds every part (a message may be drawn in two lines, the space where it
    was broken dropped)."""
    return lambda texts: all(part.replace(" ", "") in "".join(texts).replace(" ", "") for part in parts)


def lost_answers(scratch):
    """A registration, then a final report, that the work server takes and never answers."""
    folder = os.path.join(scratch, "study")
    write_study(folder, 1)
    run, port = os.path.join(scratch, "run"), free_port()
    job = HostedMainJob(run, port)
    try:
        job.script(REGISTRATION, {"hangup": True})
        out = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder], env=DCMTK,
                             capture_output=True, text=True)
        check(out.returncode == 0, "storescu: %s" % out.stderr[-500:])
        for name, path, failed in (("registration", REGISTRATION, REGISTRATION_FAILED), ("final report", REPORT, REPORT_FAILED)):
            job.script(path, {"hangup": True})
            drawn = job.wait_drawn(row_says(failed), timeout=120)
            check(drawn is not None and row_says(failed + ANSWER_LOST)(drawn) and not row_says(NOT_REACHED)(drawn),
                  "a %s whose answer is lost: the row says the connection broke before the answer: %r"
                  % (name, getattr(job, "last_drawn", None)))
            check(len(job.calls(path)) >= 1, "the work server took the %s" % name)
            job.script(path, {"code": 1})
        check(job.wait_drawn(row_says("完成"), timeout=120) is not None,
              "the study is finished once the server answers: %r" % getattr(job, "last_drawn", None))
    finally:
        job.stop()


def taken_port(scratch):
    """The Worklist SCP started on a port another program listens on."""
    run, port = os.path.join(scratch, "port-run"), free_port()
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    held = holder.getsockname()[1]
    job = HostedMainJob(run, port, time_scale="1")
    try:
        reply = job.execute({"command": 141, "ip": "127.0.0.1", "port": held, "Modality": 2}, timeout=30)
        check(reply is not None and reply.get("state") is False and reply.get("message") == PORT_TAKEN % held,
              "a port another program holds: the start says so: %r" % reply)
        return job
    except BaseException:
        job.stop()
        raise
    finally:
        holder.close()


def slow_login(job):
    """An automatic login while the work server answers only after 40 s."""
    job.script(LOGIN, {"delay": 40000, "list": {"userguid": "main-job-user", "username": "main job"}})
    asked = len(job.calls(LOGIN))
    job.host.request("parent", id=2, x=0, y=0, width=300, height=200)
    login = job.host.request("open", mode="Password", parent=2)["view"]
    job.host.request("execute", view=login, command={"command": 110, "username": "13800000000",
                                                     "password": "main-job", "auto": True})
    check(wait_for(lambda: len(job.calls(LOGIN)) > asked, timeout=30), "the automatic login is at the work server")
    began = time.monotonic()
    time.sleep(LOGIN_WINDOW)
    calls = job.calls(LOGIN)[asked:]
    first = calls[0]["t"] if calls else 0
    within = [c for c in calls if c["t"] - first < LOGIN_WINDOW * 1000]
    print("slow login: %d attempts in %.0f s, at %r ms" % (len(within), time.monotonic() - began,
                                                          [c["t"] - first for c in within]))
    check(len(within) <= MOST_LOGINS, "at most %d login attempts in the first minute: %d" % (MOST_LOGINS, len(within)))
    told = [json.loads(c["text"]) for c in job.host.callbacks if c["view"] == login]
    failed = [m.get("message", "") for m in told if m.get("command") == 310]
    check(all("3 秒内无应答" in text for text in failed), "each failed try names the time-out: %r" % failed)


with tempfile.TemporaryDirectory() as scratch:
    lost_answers(scratch)
    job = taken_port(scratch)
    try:
        slow_login(job)
    finally:
        job.stop()

checks.finish("each failure names its real cause, and a slow work server gets a few logins a minute")
