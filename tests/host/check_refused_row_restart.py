"""A refused volume's row through a restart of the host, read as the list draws it: a 99-frame
Enhanced CT (no slice analysis takes it) is answered with a refusal the device does not retry, and
its red row says why, with the patient's sex as every row shows it (女 for "F"); the host quits and a
new one starts on the same run folder: the row is drawn again, with the same texts, while the
object's bytes stay in the error folder."""
import glob
import os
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
    """The row's title and reason when both are drawn, else None."""
    titles = [t for t in texts if t.startswith("Refused Volume")]
    reasons = [t for t in texts if t == REASON]
    return (titles[0], reasons[0]) if titles and reasons else None


with tempfile.TemporaryDirectory() as scratch:
    run = os.path.join(scratch, "run")
    path = os.path.join(scratch, "volume.dcm")
    volume(path, frames=99, PatientName="Refused^Volume", PatientSex="F")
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
        title, _ = refused_row(before)
        check(" 女 " in title + " ", "the sex is shown as 女, not its code: %r" % title)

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
