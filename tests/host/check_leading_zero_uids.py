"""Objects of real devices whose UIDs have components that start with 0 (older devices write
"999.999.2.19940822.083000"), in one batch: the XA files of the installed corpus (pydicom's test
files, GDCM's example) and a CT object with the first XA file's study and series UIDs and an
instance UID of the same kind are sent with storescu -R to DCMTK's storescp, to dcm_scp and to
the main job (scripts/main_job.py; the objects of the classes its Storage SCP offers). Each
stores every object it gets; what dcm_scp stored and what the main job put into its debug store
decode (pydicom) to the pixels of storescp's copies. Without an XA file in the corpus the check
is skipped (exit 77)."""
import glob
import os
import re
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
import pydicom.data

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "tests", "DicomNet"))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, decoded, stored  # noqa: E402
from peer_support import DcmScp, stop_process, wait_listening  # noqa: E402

checks = Checks()
check = checks.check


def xa_files():
    """The real XA files of the installed corpus: pydicom's test files and the example that Debian's
    GDCM library ships."""
    candidates = glob.glob(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "XA_*.dcm"))
    candidates += glob.glob("/usr/share/doc/libgdcm*/examples/*.dcm")
    found = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # pydicom warns about the very UIDs under test
        for path in sorted(candidates):
            try:
                if pydicom.dcmread(path, stop_before_pixels=True).Modality == "XA":
                    found.append(path)
            except Exception:  # not a DICOM file
                pass
    return found


def uid(ds, keyword):
    return str(ds.get(keyword, "")).strip()


def write_ct(path, xa):
    """CT_small in the XA object's study and series, under an instance UID with a component that
    starts with 0."""
    ds = pydicom.dcmread(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm"))
    ds.StudyInstanceUID, ds.SeriesInstanceUID = uid(xa, "StudyInstanceUID"), uid(xa, "SeriesInstanceUID") + ".01"
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = ds.SeriesInstanceUID + ".007"
    ds.save_as(path)


def send(port, ae, files):
    """storescu -R over one association, with JPEG lossless (the XA file's own syntax) offered
    beside the uncompressed ones; the number of Success answers."""
    sent = subprocess.run(["storescu", "-v", "-R", "-xs", "-aec", ae, "127.0.0.1", str(port)] + files, env=DCMTK,
                          capture_output=True, text=True, errors="replace", timeout=120)
    answers = sent.stdout + sent.stderr
    return len(re.findall(r"Received Store Response \(Success\)", answers)), answers


def pixels(paths):
    """Each file's decoded pixels by its SOP Instance UID (None where they do not decode)."""
    return {uid(pydicom.dcmread(path, stop_before_pixels=True), "SOPInstanceUID"): decoded(path) for path in paths}


def matched(expected, got):
    """True when got holds each array of expected once (in any order)."""
    left = list(got)
    for want in expected:
        at = next((i for i, have in enumerate(left) if have is not None and np.array_equal(have, want)), None)
        if at is None:
            return False
        left.pop(at)
    return not left


def main_job_classes():
    sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
    import main_job
    return set(main_job.STORAGE_CLASSES)


files = xa_files()
if not files:
    print("SKIP: no XA file in pydicom's test files or GDCM's examples")
    sys.exit(77)

with tempfile.TemporaryDirectory() as scratch, warnings.catch_warnings():
    warnings.simplefilter("ignore")  # pydicom warns about the very UIDs under test
    write_ct(os.path.join(scratch, "ct_leading_zeros.dcm"), pydicom.dcmread(files[0], stop_before_pixels=True))
    files.append(os.path.join(scratch, "ct_leading_zeros.dcm"))
    classes = {path: uid(pydicom.dcmread(path, stop_before_pixels=True), "SOPClassUID") for path in files}
    instances = {path: uid(pydicom.dcmread(path, stop_before_pixels=True), "SOPInstanceUID") for path in files}
    for_main_job = [path for path in files if classes[path] in main_job_classes()]
    print("corpus: %s; the main job offers the classes of %d" % (", ".join(map(os.path.basename, files)), len(for_main_job)))

    # The independent peer, started once for the batch.
    peer_out = os.path.join(scratch, "storescp")
    os.makedirs(peer_out)
    peer_port = free_port()
    peer = subprocess.Popen(["storescp", "-aet", "STORESCP", "+xa", "-od", peer_out, "-fe", ".dcm", str(peer_port)], env=DCMTK,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    scp = DcmScp(os.environ["BIN_DIR"], scratch, "dcm_scp")
    run, port = os.path.join(scratch, "run"), free_port()
    job = MainJob(run, port, os.path.join(scratch, "main_job.err"), check)
    try:
        check(wait_listening(peer_port), "storescp listens")
        successes, answers = send(peer_port, "STORESCP", files)
        check(successes == len(files), "storescp stores all %d objects: %d, %s" % (len(files), successes, answers[-1500:]))
        reference = pixels(glob.glob(os.path.join(peer_out, "*.dcm")))
        check(all(reference.get(instances[path]) is not None for path in files),
              "storescp's copies decode: %s" % sorted((k, v is not None) for k, v in reference.items()))

        successes, answers = send(scp.port, "STORAGE_AE", files)
        check(successes == len(files), "dcm_scp stores all %d objects: %d, %s" % (len(files), successes, answers[-1500:]))
        ours = pixels([line.split()[1] for line in scp.stored()])
        for path in files:
            have, want = ours.get(instances[path]), reference.get(instances[path])
            check(have is not None and want is not None and np.array_equal(have, want),
                  "%s: dcm_scp's file has storescp's pixels" % os.path.basename(path))

        check(len(for_main_job) > 0, "the main job offers a class of the corpus")
        successes, answers = send(port, "STORAGE_AE", for_main_job)
        check(successes == len(for_main_job), "the main job stores all %d objects: %d, %s" %
              (len(for_main_job), successes, answers[-1500:]))
        # The main job gives the objects UIDs of its own: its objects are known by their pixels. A
        # file of the store counts once it is whole (the store writes it under another name first).
        def uploaded():
            return [decoded(os.path.join(top, name)) for top, _, names in os.walk(os.path.join(run, "debug"))
                    for name in names if name.endswith(".dcm")]
        expected = [reference.get(instances[path]) for path in for_main_job]
        check(wait_for(lambda: matched(expected, uploaded()), timeout=90),
              "the debug store holds %d objects with storescp's pixels: %d files" % (len(for_main_job), stored(run)))
    finally:
        job.stop()
        scp.stop()
        stop_process(peer)

checks.finish("objects with leading zeros in UID components stored ok")
