"""The main job against a data set whose (0008,0018) holds a forged "_temp.txt" line: pydicom writes
it with a well-formed command UID (the file meta's), our dcm_scu sends it to the Storage SCP after a
plain 3-slice study sent by storescu. The file the forged line names, outside the run folder, is
never touched, no record names it, and the plain study still reaches the store. Then every folder
of received objects, records, logs, settings and the debug store is 0700 and every file in them
has no group or other access."""
import glob
import os
import stat
import subprocess
import sys
import tempfile

import pydicom
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, stored, write_study  # noqa: E402

checks = Checks()
check = checks.check
dcm_scu = os.path.join(os.environ["BIN_DIR"], "dcm_scu")


def write_forged(path, victim):
    """A CT slice whose data-set SOP Instance UID adds a line naming victim."""
    ds = pydicom.dcmread(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm"))
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.7"
    ds.SOPInstanceUID = "1.2.826.0.1.7\n1|2|0|%s|10\n1.2.826.0.1.8" % victim
    ds.save_as(path)


def intact(path):
    if not os.path.exists(path):
        return False
    with open(path) as f:
        return f.read() == "keep"


def records_naming(run, text):
    found = []
    for path in glob.glob(os.path.join(run, "tempfile", "**", "*"), recursive=True):
        if os.path.isfile(path) and (path.endswith(".txt") or path.endswith(".ini")):
            with open(path, "rb") as f:
                if text.encode() in f.read():
                    found.append(path)
    return found


def open_modes(run):
    """Folders and files of the private places that others could read, and the places missing."""
    places = [os.path.join(run, name) for name in ("Logs", "Settings", "debug")]
    accounts = [p for p in glob.glob(os.path.join(run, "tempfile", "*")) if os.path.isdir(p)]
    missing = [p for p in places if not os.path.isdir(p)] + ([] if accounts else ["tempfile/<account>"])
    problems = []
    for account in accounts:
        places.append(account)
        for sub in ("dicom", "transfer", "error", "dicom/error"):
            if os.path.isdir(os.path.join(account, sub)):
                places.append(os.path.join(account, sub))
    for place in places:
        if os.path.isdir(place) and os.stat(place).st_mode & 0o077:
            problems.append("%s %o" % (place, stat.S_IMODE(os.stat(place).st_mode)))
        for folder, _, files in os.walk(place):
            for name in files:
                mode = os.lstat(os.path.join(folder, name)).st_mode
                if stat.S_ISREG(mode) and mode & 0o077:
                    problems.append("%s %o" % (os.path.join(folder, name), stat.S_IMODE(mode)))
    return missing, problems


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    victim = os.path.join(scratch, "victim")
    with open(victim, "w") as f:
        f.write("keep")
    write_study(os.path.join(scratch, "plain"), 3)
    write_forged(os.path.join(scratch, "forged.dcm"), victim)
    job = MainJob(run, port, os.path.join(scratch, "job.err"), check)
    try:
        sent = subprocess.run([dcm_scu, "store", "--host", "127.0.0.1", "--port", str(port), "--aec", "STORAGE_AE",
                               os.path.join(scratch, "forged.dcm")], env=DCMTK, capture_output=True, text=True)
        print("dcm_scu: %s%s" % (sent.stdout, sent.stderr.strip()[-300:]))
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port),
                               os.path.join(scratch, "plain")], env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu: %s" % sent.stderr)
        check(wait_for(lambda: stored(run) == 3, timeout=60), "the plain study in the debug store: %d" % stored(run))
        # The forged object's job has had its quiet period and its turn too once no job is open.
        check(wait_for(lambda: job.open_jobs() == 0, timeout=60), "no open job left")
        check(intact(victim), "the file outside the run folder is untouched")
        check(records_naming(run, victim) == [], "no record names it: %r" % records_naming(run, victim))
    finally:
        job.stop()
    check(intact(victim), "the file outside the run folder is untouched after the stop")
    missing, problems = open_modes(run)
    check(missing == [], "the private places exist: %r" % missing)
    check(problems == [], "private folders 0700, files without group or other access: %r" % problems[:10])

checks.finish("main job records ok")
