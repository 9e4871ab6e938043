"""Received files that are gone are never called uploaded: the main job (scripts/main_job.py, its
waits time-scaled) receives two CT studies while the debug store cannot be written (a file stands
in place of its folder); while its workers try the first, the host is killed, every file of the
first study and half of the second's are removed (as a cut during an import or a clean-up tool
would), the store comes back and the host starts again. Each study then fails with its row saying a
file is missing ("文件不存在：" and the file, or the registration's own text when it is the one that
could not read it), no completion (progress 100) is registered for either, and none of
the removed objects is in the store."""
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, block_debug_store, job_record, received_files, unblock_debug_store, write_study  # noqa: E402

checks = Checks()
check = checks.check
COUNT = 10
MISSING_TEXT = "文件不存在："
# What the registration, which reads the study's first file, says when it cannot.
REGISTRATION_TEXT = "上传文件错误，请确认文件是否存在或者被锁定！"


def send(scratch, name, port):
    write_study(os.path.join(scratch, name), COUNT, patient_id=name)
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), os.path.join(scratch, name)],
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu %s: %s" % (name, sent.stderr))


def in_store(run, study):
    return sum(len(names) for folder, _, names in os.walk(os.path.join(run, "debug")) if study in folder)


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    job = MainJob(run, port, os.path.join(scratch, "first.err"), check)
    try:
        block_debug_store(run)
        send(scratch, "ALLGONE", port)
        send(scratch, "HALFGONE", port)
        # Both studies are queued (uploading while the workers retry the store, waiting behind, or
        # failed already: the restart meets either).
        check(wait_for(lambda: all(job_record(run, name)[1] in (1, 2, -1) for name in ("ALLGONE", "HALFGONE")),
                       timeout=120), "both studies queued while the store is out")
    finally:
        os.kill(job.host_pid, signal.SIGKILL)
        job.stop()
    studies = {name: job_record(run, name)[0] for name in ("ALLGONE", "HALFGONE")}
    removed = {}
    for name, study in studies.items():
        files = received_files(run, study)
        check(len(files) == COUNT, "%s: every received object named in its journal: %d" % (name, len(files)))
        removed[name] = files if name == "ALLGONE" else files[::2]
        for path in removed[name]:
            os.remove(path)
    unblock_debug_store(run)

    again = MainJob(run, port, os.path.join(scratch, "again.err"), check)
    try:
        for name, study in studies.items():
            check(wait_for(lambda: job_record(run, name)[1] == -1, timeout=120), "%s fails after the restart" % name)
            _, state, error = job_record(run, name)
            check(error == REGISTRATION_TEXT or error.startswith(MISSING_TEXT) and error[len(MISSING_TEXT):] in removed[name],
                  "%s: its row says a file is missing: %r" % (name, error))
            done = [c for c in again.calls("/cbct/ctupdateprogress") if c["request"].get("StudyUID") == study]
            check(not done, "%s: no completion registered: %r" % (name, done))
            check(in_store(run, study) <= COUNT - len(removed[name]),
                  "%s: no removed object in the store: %d stored" % (name, in_store(run, study)))
    finally:
        again.stop()

checks.finish("studies whose received files are gone fail naming them")
