"""The main job with a work server that answers a study's registration 503, refuses it with code 0
and no words, or stays silent past the request's time-out, then answers its final report 503, read
as the upload list draws the row: each time the row names the cause as a login does, instead of
blaming the network; once the server answers, the study is finished."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, write_study  # noqa: E402

REGISTRATION = "/cbct/savectdata"
REPORT = "/cbct/ctupdateprogress"
REGISTRATION_FAILED = "上传检查信息错误："
REPORT_FAILED = "提交检查信息错误："
# The registration's requests end after 15 s without an answer; a round of tries is three.
SILENT_BOUND = 3 * 15 + 60
checks = Checks()
check = checks.check


def row_says(*parts):
    """The row's text holds every part (a message may be drawn in two lines, the space where it
    was broken dropped)."""
    return lambda texts: all(part.replace(" ", "") in "".join(texts).replace(" ", "") for part in parts)


with tempfile.TemporaryDirectory() as scratch:
    folder = os.path.join(scratch, "study")
    write_study(folder, 1)
    run, port = os.path.join(scratch, "run"), free_port()
    job = HostedMainJob(run, port)
    try:
        job.script(REGISTRATION, {"status": 503})
        out = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder], env=DCMTK,
                             capture_output=True, text=True)
        check(out.returncode == 0, "storescu: %s" % out.stderr[-500:])
        cases = [
            ("answered 503", {"status": 503}, REGISTRATION_FAILED + "服务器应答 HTTP 503", 120),
            ("refused with code 0 and no words", {"code": 0}, REGISTRATION_FAILED + "服务器拒绝了请求，未说明原因(code 0)", 120),
            ("silent", {"delay": 20000}, REGISTRATION_FAILED + "15 秒内无应答", SILENT_BOUND),
        ]
        for name, script, text, bound in cases:
            job.script(REGISTRATION, script)
            check(job.wait_drawn(row_says(text), timeout=bound) is not None,
                  "a registration %s: the row reads %r: %r" % (name, text, getattr(job, "last_drawn", None)))
        job.script(REGISTRATION, {"code": 1})
        job.script(REPORT, {"status": 503})
        check(job.wait_drawn(row_says(REPORT_FAILED + "服务器应答 HTTP 503"), timeout=120) is not None,
              "a final report answered 503 names it: %r" % getattr(job, "last_drawn", None))
        job.script(REPORT, {"code": 1})
        check(job.wait_drawn(row_says("完成"), timeout=120) is not None,
              "the study is finished once the server answers: %r" % getattr(job, "last_drawn", None))
    finally:
        job.stop()

checks.finish("a registration's and a final report's causes named as a login names them")
