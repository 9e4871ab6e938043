"""Enhanced CT volumes into the main job (scripts/main_job.py over the built tree): storescu sends a
lossless JPEG (dcmcjpeg +e1) and a JPEG 2000 (gdcmconv --j2k) 100-frame volume to the Storage SCP;
each is answered Success and becomes 100 slices in the debug store whose samples equal the source
frames. Objects the analysis cannot take are answered with a refusal the device does not retry
(0xC000), kept, with their bytes, in the error folder under a log line that says why, and shown as a
failed row of their study; an object left out on purpose is answered Success."""
import glob
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob  # noqa: E402
from volume_objects import CT, FRAMES, SIDE, send, volume  # noqa: E402

import pydicom  # noqa: E402

checks = Checks()
check = checks.check


def send_compressed(port, path):
    """True when dcmsend, proposing only the object's own compressed syntax, was answered Success."""
    out = subprocess.run(["dcmsend", "-v", "-dn", "-aec", "STORAGE_AE", "127.0.0.1", str(port), path], env=DCMTK,
                         capture_output=True, text=True)
    text = out.stdout + out.stderr
    return "with status SUCCESS  : 1" in text or "with status SUCCESS : 1" in text, text[-600:]


def store_slices(run, series_uid):
    """The debug store's objects of the series the volume's slices were written under."""
    found = []
    for path in glob.glob(os.path.join(run, "debug", "**", "*"), recursive=True):
        if os.path.isfile(path):
            try:
                ds = pydicom.dcmread(path, stop_before_pixels=True)
            except Exception:
                continue
            if ds.get("StudyInstanceUID") == series_uid:
                found.append(path)
    return found


def log_text(run):
    text = ""
    for path in glob.glob(os.path.join(run, "**", "Logs", "**", "*"), recursive=True):
        if os.path.isfile(path):
            decoded = subprocess.run([os.path.join(os.environ["BIN_DIR"], "logdecode"), path], capture_output=True)
            text += decoded.stdout.decode("utf-8", "replace")
    return text


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    job = MainJob(run, port, os.path.join(scratch, "job.err"), check)
    try:
        source = os.path.join(scratch, "native.dcm")
        for name, command in (("dcmcjpeg +e1", ["dcmcjpeg", "+e1"]), ("gdcmconv --j2k", ["gdcmconv", "--j2k"])):
            ds = volume(source)
            native = ds.pixel_array.reshape(FRAMES, SIDE, SIDE)
            encoded = os.path.join(scratch, command[0] + ".dcm")
            subprocess.run(command + [source, encoded], check=True, capture_output=True)
            ok, text = send_compressed(port, encoded)
            check(ok, "%s: answered %s" % (name, text))
            # The slices form a study of their own, named after the volume's series.
            ok = wait_for(lambda: len(store_slices(run, ds.SeriesInstanceUID)) == FRAMES, timeout=120)
            slices = store_slices(run, ds.SeriesInstanceUID)
            check(ok, "%s: %d of %d slices in the store" % (name, len(slices), FRAMES))
            frames_found = set()
            for path in slices:
                plain = os.path.join(scratch, "plain.dcm")
                subprocess.run(["gdcmconv", "--raw", path, plain], check=True, capture_output=True)
                pixels = pydicom.dcmread(plain).pixel_array
                frames_found.update(i for i in range(FRAMES) if np.array_equal(pixels, native[i]))
            check(len(frames_found) == FRAMES, "%s: %d source frames found among the slices" % (name, len(frames_found)))

        # Refused kinds: a failure answer, the bytes in the error folder, a log line naming why.
        axial = ("ORIGINAL", "PRIMARY", "AXIAL")
        refused = [("no Modality", dict(frames=1, sop_class=CT, image_type=axial, modality=None)),
                   ("99-frame Enhanced CT volume", dict(frames=99)),
                   ("5-frame CT", dict(frames=5, sop_class=CT, image_type=axial))]
        error_dirs = lambda: glob.glob(os.path.join(run, "tempfile", "*", "error"))  # noqa: E731
        print("| refused kind | answer | bytes kept in the error folder | log line |")
        for rows, (name, options) in enumerate(refused, 1):
            path = os.path.join(scratch, name.replace(" ", "_") + ".dcm")
            volume(path, **options)
            data = open(path, "rb").read()
            status = send(port, path)
            # A refusal the device does not retry (0xC000 family), not "out of resources" (0xA7xx).
            check("CannotUnderstand" in status or "0xc000" in status.lower(), "%s: answered %s" % (name, status))
            # The sender may re-encode the header; the last frame's samples arrive as they are.
            kept = [p for d in error_dirs() for p in glob.glob(os.path.join(d, "*"))
                    if open(p, "rb").read()[-1024:] == data[-1024:]]
            check(kept, "%s: bytes kept in the error folder %s" % (name, error_dirs()))
            logged = [line for line in log_text(run).splitlines() if kept and os.path.basename(kept[0]) in line]
            check(logged, "%s: a log line names the parked file" % name)
            print("| %s | %s | %s | %s |" % (name, status, kept[0] if kept else "-", logged[0] if logged else "-"))
            # The list shows a failed row of the study (its controller logs each row it adds).
            check(wait_for(lambda: log_text(run).count("A received object was refused: ") >= rows, timeout=15),
                  "%s: an error row in the list" % name)
        left_out = os.path.join(scratch, "derived.dcm")
        volume(left_out, frames=1, sop_class=CT, image_type=("DERIVED", "SECONDARY"))
        status = send(port, left_out)
        check(status.startswith("Success"), "a DERIVED CT left out on purpose: answered %s" % status)
    finally:
        job.stop()

checks.finish("main job volumes ok")
