"""The main job end to end (scripts/main_job.py over the built tree): storescu sends a 20-file CT
(written with pydicom) to the upload list's Storage SCP; the study becomes one entry, is registered
at the work-server fake and its 20 objects land in the debug store; the list ends with no open job.
A second study's upload is cut by a kill -9 of the host while its progress registration waits on
the work server; a new run over the same folder reloads the list and finishes the job without
sending the start registration again and without storing any object again. Three objects whose 63-character SOP UIDs differ in their last
two characters then land as three objects; sent again once stored, they are taken as repeats, which
the console says once, and nothing is stored again. The first study goes in implicit VR, which names no
VR: each stored object (compressed by the intake) still holds the signed CT's Pixel Padding Value
as SS -2000, and its pixels are those sent."""
import glob
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, decoded, store_stamps, stored, write_study  # noqa: E402

import numpy  # noqa: E402
import pydicom  # noqa: E402
from pydicom.uid import generate_uid  # noqa: E402

checks = Checks()
check = checks.check



with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    write_study(os.path.join(scratch, "first"), 20)
    job = MainJob(run, port, os.path.join(scratch, "first.err"), check)
    try:
        sent = subprocess.run(["storescu", "-xi", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), os.path.join(scratch, "first")],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu: %s" % sent.stderr)
        check(wait_for(lambda: stored(run) == 20, timeout=60), "20 objects in the debug store: %d" % stored(run))
        first = pydicom.dcmread(os.path.join(scratch, "first", "ct00.dcm"))
        check(first.PixelRepresentation == 1 and first[0x00280120].value == -2000, "a signed CT with padding -2000 was sent")
        for path in sorted(glob.glob(os.path.join(run, "debug", "**", "*.dcm"), recursive=True)):
            kept = pydicom.dcmread(path)
            padding = kept.get(0x00280120)
            check(padding is not None and (padding.VR, padding.value) == ("SS", -2000),
                  "%s: Pixel Padding Value SS -2000 (in %s): %r" % (os.path.basename(path), kept.file_meta.TransferSyntaxUID, padding))
            pixels = decoded(path)
            check(pixels is not None and numpy.array_equal(pixels, first.pixel_array), "%s decodes to the pixels sent" % os.path.basename(path))
        # The fake may note the registration a moment after the objects land.
        wait_for(lambda: job.calls("/cbct/savectdata"), timeout=30)
        starts = job.calls("/cbct/savectdata")
        check(len(starts) == 1 and starts[0]["request"].get("Modality") == "CT" and
              starts[0]["request"].get("doctorGuid") == "main-job-user", "the study registered once: %r" % starts)
        check(wait_for(lambda: job.open_jobs() == 0, timeout=30), "no open job left")

        # A slow work server holds the second upload at its progress registration; the host dies there.
        job.script("/cbct/ctupdateprogress", {"delay": 5000})
        write_study(os.path.join(scratch, "second"), 20)
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), os.path.join(scratch, "second")],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu: %s" % sent.stderr)
        check(wait_for(lambda: len(job.calls("/cbct/ctupdateprogress")) >= 2, timeout=60), "the second upload under way")
        os.kill(job.host_pid, signal.SIGKILL)
        # Every object of both studies is in the store by now; a repeated upload would overwrite one
        # under the same name, so each is known by its inode and time.
        stamps = store_stamps(run)
        check(len(job.calls("/cbct/savectdata")) == 2, "the second study registered at its start")
    finally:
        job.stop()

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
    try:
        done = wait_for(lambda: [c["request"].get("progress") for c in again.calls("/cbct/ctupdateprogress")][-1:] == ["100"], timeout=60)
        check(done, "the resumed job registers its completion")
        check(wait_for(lambda: again.open_jobs() == 0, timeout=30), "no open job after the restart")
        check(stored(run) == 40, "every object in the store: %d" % stored(run))
        restored = [name for name, stamp in store_stamps(run).items() if stamps.get(name) != stamp]
        check(restored == [], "no object stored again after the restart: %d" % len(restored))
        check(again.calls("/cbct/savectdata") == [], "the start registration is not sent again")

        # Three objects whose 63-character SOP UIDs differ only in their last two characters stay three.
        stem = generate_uid(prefix="1.2.826.0.1.3680043.10.543.")[:55].rstrip(".")
        stem += "." + "7" * (59 - len(stem))
        long_uids = [stem + tail for tail in (".11", ".12", ".13")]
        check(all(len(u) == 63 for u in long_uids), "63-character UIDs: %r" % long_uids)
        write_study(os.path.join(scratch, "long"), 3, sop_uids=long_uids)
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), os.path.join(scratch, "long")],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu: %s" % sent.stderr)
        check(wait_for(lambda: stored(run) == 43, timeout=60), "three more objects in the debug store: %d" % stored(run))
        check(wait_for(lambda: again.open_jobs() == 0, timeout=30), "no open job once the three are stored")

        # The same three again, once they are stored: taken as repeats, which the console says.
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), os.path.join(scratch, "long")],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu of the repeat: %s" % sent.stderr)
        repeat = lambda: [line for line in again.lines if "list:" in line and "重复对象" in line]  # noqa: E731
        check(wait_for(repeat, timeout=30), "the console says the resent study was taken as a repeat: %r" % again.lines[-5:])
        check(len(repeat()) == 1 and stored(run) == 43, "said once, nothing stored again: %r, %d" % (repeat(), stored(run)))
    finally:
        again.stop()

checks.finish("main job end to end ok")
