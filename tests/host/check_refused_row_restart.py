"""A refused volume's row through a restart of the host, read as the list draws it: a 99-frame
Enhanced CT (no slice analysis takes it) is answered with a refusal the device does not retry, and
its red row says why, with the patient's sex and age as every row shows them (女 for "F", "42岁"),
its long name cut but not the sex and age after it, and the object it stands for (one file, its
size); the host quits and a new one starts on the same run folder: the row is drawn again, with the
same texts, while the object's bytes stay in the error folder."""
import glob
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port  # noqa: E402
from main_job_run import HostedMainJob  # noqa: E402
from volume_objects import send, volume  # noqa: E402

REASON = "三维影像无法拆分为切片，未上传！"
checks = Checks()
check = checks.check


def refused_row(texts):
    """The row's title, details and reason when all are drawn, else None."""
    titles = [t for t in texts if t.startswith("Refused Volume")]
    details = [t for t in texts if t.startswith("检查：")]
    reasons = [t for t in texts if t == REASON]
    return (titles[0], details[0], reasons[0]) if titles and details and reasons else None


with tempfile.TemporaryDirectory() as scratch:
    run = os.path.join(scratch, "run")
    path = os.path.join(scratch, "volume.dcm")
    volume(path, frames=99, PatientName="Refused^Volume Of A Patient Whose Name Runs Long", PatientSex="F",
           PatientAge="042Y")
    job = HostedMainJob(run, free_port())
    try:
        status = send(job.port, path)
        check("CannotUnderstand" in status or "0xc000" in status.lower(), "answered %s" % status)
        before = job.wait_drawn(refused_row, timeout=20)
        check(before, "the refused row is drawn: %r" % job.last_drawn)
    finally:
        job.stop()
    kept = glob.glob(os.path.join(run, "tempfile", "*", "error", "*"))
    check(kept, "the object's bytes are in the error folder")
    if before:
        title, details, _ = refused_row(before)
        check(title.endswith("… 女 42岁"), "a long name is cut, the sex (女, not its code) and age stay: %r" % title)
        shown = re.search(r"1个文件，上传大小：([\d.,]+)(KB|MB)", details)
        size = os.path.getsize(path)
        told = float(shown.group(1).replace(",", "")) * (1024 if shown.group(2) == "KB" else 1048576) if shown else 0
        check(abs(told - size) < 0.01 * size, "the row names one file of the object's size (%d bytes): %r" % (size, details))

    again = HostedMainJob(run, free_port())
    try:
        after = again.wait_drawn(refused_row, timeout=30)
        check(after, "the refused row is drawn after the restart: %r" % again.last_drawn)
        if before and after:
            check(refused_row(after) == refused_row(before),
                  "the same texts: %r then %r" % (refused_row(before), refused_row(after)))
    finally:
        again.stop()

checks.finish("refused row kept through a restart ok")
