"""A study is never called done without its damaged objects, and a failed one is tried again for
what a try can still do: the main job (scripts/main_job.py, its waits time-scaled, the debug store).

The store is up and the host is killed with two CT studies received, while they wait for their
quiet time (the first run in real time): of THREE object 2 is emptied (a disk fault, an antivirus),
of EVERY each object. After the restart each study fails with its row naming the damaged files instead of
"完成": every other object is stored (THREE's 1 and 3, nothing of EVERY), no final progress is
registered. The device sends the damaged objects again, the store up: each study is completed, its
objects stored once with the pixels sent and one final progress registered.

Then a study received while the store cannot be written fails, and its files are found emptied (two)
and gone (one) while the store comes back: the failed study is tried again and its row names the
damaged and the gone files, not the network. The gone file copied back into its place is stored at
the next retry, the row naming the damaged ones alone; their resent copies complete the study."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import (DCMTK, MainJob, block_debug_store, decoded, job_record, received_files,  # noqa: E402
                          stored_numbers, stored_objects, unblock_debug_store, write_study)

checks = Checks()
check = checks.check
DAMAGED = "文件已损坏："
MISSING = "文件不存在："
# Patient -> (objects, Instance Numbers emptied across the kill).
KILLED = {"THREE": (3, [2]), "EVERY": (2, [1, 2])}
RETRIED = "RETRIED"


def send(paths, port):
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port)] + paths,
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu %s: %s" % (paths, sent.stderr))


def sent_file(scratch, patient, number):
    return os.path.join(scratch, patient, "ct%02d.dcm" % (number - 1))


def by_number(run, patient):
    """The patient's received files by Instance Number."""
    study = job_record(run, patient)[0]
    return {int(pydicom.dcmread(path, stop_before_pixels=True).InstanceNumber): path
            for path in (received_files(run, study) if study else []) if os.path.getsize(path)}


def named(damaged=(), missing=()):
    """The row's text for the files, read back as what it names: {lead: sorted file names}."""
    return {lead: sorted(os.path.basename(f) for f in files)
            for lead, files in ((DAMAGED, damaged), (MISSING, missing)) if files}


def row_names(error):
    """What a row's text names, as named() gives it; None for a text of another kind."""
    found = {}
    for part in error.split("；"):
        lead = next((lead for lead in (DAMAGED, MISSING) if part.startswith(lead)), None)
        if lead is None:
            return None
        found[lead] = sorted(part[len(lead):].split("，"))
    return found


def final_reports(job, run, patient):
    study = job_record(run, patient)[0]
    return [c["request"].get("progress") for c in job.calls("/cbct/ctupdateprogress")
            if c["request"].get("StudyUID") == study]


def failed_with(run, patient, names):
    _, state, error = job_record(run, patient)
    return state == -1 and row_names(error or "") == names


def completed_as_sent(job, run, scratch, patient, count):
    """The study finishes with every object stored once, as sent, and one final progress."""
    check(wait_for(lambda: job_record(run, patient)[1] == 3, timeout=120),
          "%s completed by the resent objects: %r" % (patient, job_record(run, patient)))
    check(stored_numbers(run)[patient] == {n: 1 for n in range(1, count + 1)},
          "%s: every object stored once: %r" % (patient, stored_numbers(run)[patient]))
    kept = stored_objects(run, lambda ds: (str(ds.PatientID), int(ds.InstanceNumber)))
    for number in range(1, count + 1):
        paths = kept.get((patient, number), [])
        sent = pydicom.dcmread(sent_file(scratch, patient, number)).pixel_array
        check(len(paths) == 1 and (decoded(paths[0]) == sent).all(), "%s: object %d stored as sent" % (patient, number))
    check(final_reports(job, run, patient) == ["100"],
          "%s: one final progress registered: %r" % (patient, final_reports(job, run, patient)))


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    for patient, (count, _) in KILLED.items():
        write_study(os.path.join(scratch, patient), count, patient_id=patient)
    # In real time a study waits seconds for more objects before it goes to the store.
    first = MainJob(run, port, os.path.join(scratch, "first.err"), check, env={"STRANDEL_TIME_SCALE": "1"})
    try:
        for patient, (count, _) in KILLED.items():
            send([sent_file(scratch, patient, n) for n in range(1, count + 1)], port)
        check(wait_for(lambda: all(len(by_number(run, p)) == c for p, (c, _) in KILLED.items()), timeout=10),
              "both studies received")
    finally:
        os.kill(first.host_pid, signal.SIGKILL)
        first.stop()
    check(not any(stored_numbers(run)[p] for p in KILLED), "nothing stored before the kill: %r" % stored_numbers(run))
    emptied = {}
    for patient, (_, numbers) in KILLED.items():
        received = by_number(run, patient)
        emptied[patient] = [received[n] for n in numbers]
        for path in emptied[patient]:
            open(path, "w").close()

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
    try:
        for patient, (count, numbers) in KILLED.items():
            expected = named(damaged=emptied[patient])
            check(wait_for(lambda: failed_with(run, patient, expected), timeout=120),
                  "%s fails, its row naming the damaged files: %r, not %r" % (patient, job_record(run, patient), expected))
            kept = sorted(stored_numbers(run)[patient])
            check(kept == sorted(set(range(1, count + 1)) - set(numbers)),
                  "%s: every other object stored: %r" % (patient, kept))
            check(not final_reports(again, run, patient), "%s: no final progress registered: %r"
                  % (patient, final_reports(again, run, patient)))

        # The device sends the damaged objects again, the store up.
        for patient, (count, numbers) in KILLED.items():
            send([sent_file(scratch, patient, n) for n in numbers], port)
        for patient, (count, _) in KILLED.items():
            completed_as_sent(again, run, scratch, patient, count)

        # A study that failed while the store was out, whose files are then emptied and gone.
        block_debug_store(run)
        write_study(os.path.join(scratch, RETRIED), 3, patient_id=RETRIED)
        send([sent_file(scratch, RETRIED, n) for n in (1, 2, 3)], port)
        check(wait_for(lambda: job_record(run, RETRIED)[1] == -1, timeout=120),
              "%s fails while the store is out: %r" % (RETRIED, job_record(run, RETRIED)))
        received = by_number(run, RETRIED)
        check(sorted(received) == [1, 2, 3], "%s: every object received: %r" % (RETRIED, received))
        backup = os.path.join(scratch, "backup.dcm")
        shutil.copy(received[3], backup)
        os.remove(received[3])
        for number in (1, 2):
            open(received[number], "w").close()
        unblock_debug_store(run)
        damaged = named(damaged=[received[1], received[2]])
        expected = named(damaged=[received[1], received[2]], missing=[received[3]])
        check(wait_for(lambda: failed_with(run, RETRIED, expected), timeout=120),
              "%s is tried again and names the damaged and the gone files: %r, not %r"
              % (RETRIED, job_record(run, RETRIED), expected))
        check(not stored_numbers(run)[RETRIED], "%s: nothing stored: %r" % (RETRIED, stored_numbers(run)[RETRIED]))

        # The gone file is copied back from the backup: taken at the next retry.
        shutil.copy(backup, received[3])
        check(wait_for(lambda: failed_with(run, RETRIED, damaged) and stored_numbers(run)[RETRIED] == {3: 1},
                       timeout=120),
              "%s: the file copied back is stored, the row names the damaged ones: %r, stored %r"
              % (RETRIED, job_record(run, RETRIED), stored_numbers(run)[RETRIED]))
        check(not final_reports(again, run, RETRIED), "%s: no final progress registered" % RETRIED)
        send([sent_file(scratch, RETRIED, n) for n in (1, 2)], port)
        completed_as_sent(again, run, scratch, RETRIED, 3)
        check(wait_for(lambda: again.open_jobs() == 0, timeout=60), "no open job: %r" % again.open_jobs())
    finally:
        again.stop()

checks.finish("damaged objects keep their study from completion, are named, and their resent copies complete it")
