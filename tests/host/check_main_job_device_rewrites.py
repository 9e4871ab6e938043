"""A device folder on a full disk: the main job's list in a host of the check's own
(main_job_run.HostedMainJob, the debug store, its waits time-scaled) listens to a shared folder, into
which a device with no room writes two objects of one study empty and cut within the preamble. Each
waits as a copy cut off does: no red row, nothing kept in the error folder. Once there is room the
device writes both whole: they are stored, their study completes, and no red row is left. A third
object written empty waits past the listener's wait and gets its red row; written whole later, it is
stored and its red row goes."""
import glob
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from listed_objects import drop, make_object  # noqa: E402
from main_job_run import HostedMainJob, log_lines, stored_objects  # noqa: E402

from pydicom.uid import generate_uid  # noqa: E402

checks = Checks()
check = checks.check
RED_ROW = "影像数据加载失败"
FINISHED = "完成"
# The first write's share of each object: nothing, or part of its preamble.
FIRST_WRITES = {"empty.dcm": 0, "preamble.dcm": 100}
LATE = "late.dcm"


def red_rows(texts):
    return [t for t in texts if RED_ROW in t]


with tempfile.TemporaryDirectory() as scratch:
    run, shared = os.path.join(scratch, "run"), os.path.join(scratch, "shared")
    os.makedirs(shared)
    job = HostedMainJob(run, free_port())
    try:
        reply = job.execute({"command": 143, "startup": True, "path": shared})
        check(reply and reply.get("state") is True, "the list listens to the folder: %r" % reply)
        study, series = generate_uid(), generate_uid()
        objects = {name: make_object(study, series) for name in FIRST_WRITES}
        for name, kept in FIRST_WRITES.items():
            drop(os.path.join(shared, name), objects[name][1][:kept])
        waiting = lambda: all("The file cannot be read yet: " + os.path.join(shared, name) in "\n".join(log_lines(run))  # noqa: E731
                              for name in FIRST_WRITES)
        check(wait_for(waiting, timeout=30), "each first copy waits for the rest")
        check(not red_rows(job.drawn_texts()), "no red row for a copy that waits: %r" % job.drawn_texts())
        check(not glob.glob(os.path.join(run, "tempfile", "**", "error", "*"), recursive=True),
              "nothing kept in the error folder")

        # Room again: the device writes each object whole.
        for name, (_, data) in objects.items():
            drop(os.path.join(shared, name), data)
        # The intake may give the objects UIDs of its own: they are counted, as objects of the patient.
        patient = {str(ds.PatientID) for ds, _ in objects.values()}
        stored = lambda: {p: len(paths) for p, paths in stored_objects(run, lambda ds: str(ds.PatientID)).items()}  # noqa: E731
        check(wait_for(lambda: stored() == {p: len(objects) for p in patient}, timeout=60),
              "both objects stored: %r" % stored())
        texts = job.wait_drawn(lambda drawn: any(FINISHED in t for t in drawn), timeout=60)
        check(texts is not None, "the study completes: %r" % job.last_drawn)
        check(texts is not None and not red_rows(texts), "no red row left: %r" % (texts or job.last_drawn))

        # Room comes only after the listener gave the empty copy up: its red row goes with the whole one.
        late_ds, late = make_object(generate_uid(), generate_uid())
        drop(os.path.join(shared, LATE), b"")
        texts = job.wait_drawn(lambda drawn: any(LATE in t for t in red_rows(drawn)), timeout=90)
        check(texts is not None, "the empty copy left unchanged gets its red row: %r" % job.last_drawn)
        check(wait_for(lambda: not os.path.exists(os.path.join(shared, LATE)), timeout=30),
              "the listener is done with the empty copy")
        drop(os.path.join(shared, LATE), late)
        texts = job.wait_drawn(lambda drawn: not red_rows(drawn) and sum(FINISHED in t for t in drawn) == 2, timeout=60)
        check(texts is not None, "the whole copy completes its study and its red row goes: %r" % job.last_drawn)
    finally:
        job.stop()

checks.finish("objects a device wrote empty and then whole leave no red row")
