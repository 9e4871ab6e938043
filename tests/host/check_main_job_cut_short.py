"""A received file cut short between two tries of its upload is not stored as the object: the main
job's list in a host of the check's own (main_job_run.HostedMainJob, the debug store, real time)
receives a one-object CT study in JPEG lossless (sent from its file as it is) while the debug store
cannot be written; once a try failed and the worker holds the file for the next, another process
cuts the received file (to nothing, to half its length) and the store comes back. The next try must not store what is left:
nothing of the study is in the store, the row names the file as cut short instead of "完成", and no
final progress report goes to the work server. The device then sends the object again: it is
stored, byte for byte the object first received, and the study finishes."""
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import (DCMTK, HostedMainJob, block_debug_store, job_record, unblock_debug_store,  # noqa: E402
                          write_study)

checks = Checks()
check = checks.check
# Patient, and the share of its received file's length that is left.
CASES = (("EMPTIED", 0.0), ("HALVED", 0.5))
# The row's text of a failed try.
TRY_FAILED = "上传文件错误"
CUT_SHORT = "文件不完整："
FINISHED = "完成"


def received_file(run, study):
    """The study's received object in the dicom folder, as its journal names it."""
    files = set()
    for journal in glob.glob(os.path.join(run, "tempfile", "**", study + "_intake.txt"), recursive=True):
        with open(journal, encoding="utf-8") as lines:
            files.update(line.split('"file":"', 1)[1].split('"', 1)[0] for line in lines if '"file":"' in line)
    return sorted(files)


def in_store(run, study):
    """The study's objects in the debug store: path -> bytes."""
    found = {}
    for folder, _, names in os.walk(os.path.join(run, "debug")):
        for name in names:
            if study in folder and name.endswith(".dcm"):
                with open(os.path.join(folder, name), "rb") as f:
                    found[os.path.join(folder, name)] = f.read()
    return found


def send(port, path):
    out = subprocess.run(["storescu", "-aec", "STORAGE_AE", "-xs", "127.0.0.1", str(port), path], env=DCMTK,
                         capture_output=True, text=True)
    check(out.returncode == 0, "storescu %s: %s" % (os.path.basename(path), out.stderr[-500:]))


def final_reports(job, study):
    return [c for c in job.calls("/cbct/ctupdateprogress") if c["request"].get("StudyUID") == study]


def holds(pid, path):
    """Whether the process has the file open."""
    fds = os.path.join("/proc", str(pid), "fd")
    try:
        names = os.listdir(fds)
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(fds, name)) == path:
                return True
        except OSError:
            continue
    return False


with tempfile.TemporaryDirectory() as scratch:
    for name, share in CASES:
        # A host of its own for each case: the list shows one failure text at a time.
        run, port = os.path.join(scratch, name, "run"), free_port()
        # Real time: the tries of a file go on for seconds, a second apart, so that the cut falls between two.
        job = HostedMainJob(run, port, time_scale="1")
        try:
            folder = os.path.join(scratch, name, "study")
            write_study(folder, 1, patient_id=name)
            sent = os.path.join(scratch, name, "sent.dcm")
            compressed = subprocess.run(["dcmcjpeg", os.path.join(folder, "ct00.dcm"), sent], capture_output=True, text=True)
            check(compressed.returncode == 0, "%s: dcmcjpeg: %s" % (name, compressed.stderr))
            block_debug_store(run)
            send(port, sent)
            check(wait_for(lambda: job_record(run, name)[0] and len(received_file(run, job_record(run, name)[0])) == 1,
                           timeout=60), "%s: the object is received" % name)
            study = job_record(run, name)[0]
            files = received_file(run, study) if study else []
            if len(files) != 1:
                continue
            with open(files[0], "rb") as f:
                received = f.read()
            # A try failed, and the worker holds the file for the next.
            trying = lambda: (holds(job.host.proc.pid, files[0]) and  # noqa: E731
                              any(TRY_FAILED in t for t in job.drawn_texts()))
            check(wait_for(trying, timeout=120), "%s: a try failed while the store was out: %r" % (name, job.drawn_texts()))
            os.truncate(files[0], int(len(received) * share))
            unblock_debug_store(run)

            check(wait_for(lambda: job_record(run, name)[1] in (-1, 3), timeout=120),
                  "%s: the job ends after the cut: state %r" % (name, job_record(run, name)[1]))
            _, state, error = job_record(run, name)
            check(state == -1 and error == CUT_SHORT + files[0],
                  "%s: the job fails naming the file cut short: %r, %r" % (name, state, error))
            # The row is drawn once the list has the failure, after the record says so.
            texts = job.wait_drawn(lambda drawn: any(CUT_SHORT in t for t in drawn), timeout=30)
            check(texts is not None and not any(FINISHED in t for t in texts),
                  "%s: the row says the file was cut short, not %s: %r" % (name, FINISHED, job.last_drawn))
            stored = in_store(run, study)
            check(not stored, "%s: nothing of the cut file stored: %r" % (name, {p: len(b) for p, b in stored.items()}))
            check(not final_reports(job, study), "%s: no final progress reported: %r" % (name, final_reports(job, study)))

            # The device sends the object again: it is uploaded as the object first received.
            send(port, sent)
            check(wait_for(lambda: job_record(run, name)[1] == 3 and in_store(run, study), timeout=120),
                  "%s: the resent object finishes the study: %r" % (name, job_record(run, name)))
            stored = in_store(run, study)
            check(list(stored.values()) == [received],
                  "%s: the resent object stored byte for byte: %r of %d bytes" % (
                      name, {p: len(b) for p, b in stored.items()}, len(received)))
            check(final_reports(job, study), "%s: the finished study is reported" % name)
        finally:
            job.stop()

checks.finish("received files cut short between two tries are not stored; their resent objects are")
