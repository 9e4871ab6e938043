"""Nothing acknowledged is lost: the main job (scripts/main_job.py: Carvelin, the list's Storage SCP,
the debug store) receives one CT study per round from storescu -v and is killed with SIGKILL after
a different number of acknowledged objects each round (the first, a few, most, the last, and one
while the first object is still being answered), then started again on the same run folder; one more
round is killed at the last answer, while the compressions the intake runs after its answers are
still at work. Once the last run has uploaded, every object storescu saw acknowledged is in the store,
by Instance Number, none is there twice, and each decodes (dcmdjpeg) to the pixels that were sent."""
import os
import signal
import sys
import tempfile

import numpy
import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import MainJob, storescu_events, stored_numbers, write_study  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 30
# Acknowledged objects after which the host is killed, one round each; 0: during the first answer;
# SLICES: at the last answer, with compressions still queued or running.
KILL_AFTER = [0, 1, 7, 18, 29, SLICES]
NATIVE = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1"}


def uncompressed_received(run):
    """Received objects in the run's dicom folders still waiting for their compression."""
    count = 0
    for top, _, names in os.walk(run):
        if os.path.basename(top) != "dicom" or "debug" in top.split(os.sep):
            continue
        for name in (n for n in names if n.endswith(".dcm")):
            try:
                meta = pydicom.dcmread(os.path.join(top, name), stop_before_pixels=True).file_meta
            except Exception:  # replaced while it was read
                continue
            count += str(meta.TransferSyntaxUID) in NATIVE
    return count


def send_and_kill(job, folder, kill_after, run):
    """storescu -v sends the folder; the host dies once kill_after objects were acknowledged.
    Returns the Instance Numbers storescu saw acknowledged."""
    acknowledged, killed = [], False
    for event, number in storescu_events(job.port, folder):
        if event == "sending" and kill_after == 0 and not killed:
            os.kill(job.host_pid, signal.SIGKILL)
            killed = True
        elif event == "stored":
            acknowledged.append(number)
            if len(acknowledged) == kill_after and not killed:
                os.kill(job.host_pid, signal.SIGKILL)
                killed = True
                if kill_after == SLICES:
                    print("killed at the last answer with %d objects not yet compressed" % uncompressed_received(run))
    if not killed:
        os.kill(job.host_pid, signal.SIGKILL)
    return acknowledged


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    expected = {}
    for round_, kill_after in enumerate(KILL_AFTER):
        folder = os.path.join(scratch, "study%d" % round_)
        study = "KILLED%d" % round_
        write_study(folder, SLICES, study)
        job = MainJob(run, port, os.path.join(scratch, "round%d.err" % round_))
        try:
            expected[study] = send_and_kill(job, folder, kill_after, run)
        finally:
            job.stop()
        check(len(expected[study]) >= kill_after, "round %d: %d acknowledged before the kill" % (round_, len(expected[study])))

    last = MainJob(run, port, os.path.join(scratch, "last.err"))
    try:
        def complete():
            found = stored_numbers(run)
            return all(set(numbers) <= set(found[study]) for study, numbers in expected.items())
        check(wait_for(complete, timeout=180), "every acknowledged object reaches the store")
        pixels = []
        found = stored_numbers(run, pixels)
        sent = pydicom.dcmread(os.path.join(scratch, "study0", "ct00.dcm")).pixel_array
        for name, array in pixels:
            check(array is not None and numpy.array_equal(array, sent), "%s decodes to the pixels sent" % name)
        for study, numbers in expected.items():
            missing = sorted(set(numbers) - set(found[study]))
            twice = sorted(n for n, count in found[study].items() if count > 1)
            check(not missing, "study %s: acknowledged and not stored: %r" % (study, missing))
            check(not twice, "study %s: stored twice: %r" % (study, twice))
    finally:
        last.stop()

checks.finish("acknowledged objects survive kills: %s" % [len(v) for v in expected.values()])
