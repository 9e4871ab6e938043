"""The main job end to end (scripts/main_job.py over the built tree): storescu sends a 20-file CT
(written with pydicom) to the upload list's Storage SCP; the study becomes one entry, is registered
at the work-server fake and its 20 objects land in the debug store; the list ends with no open job.
A second study's upload is cut by a kill -9 of the host while its progress registration waits on
the work server; a new run over the same folder reloads the list and finishes the job without
sending the start registration again. Three objects whose 63-character SOP UIDs differ in their last
two characters then land as three objects."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.request

import pydicom
import pydicom.data
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, library_paths, wait_for  # noqa: E402

source_dir = os.environ["SOURCE_DIR"]
build = os.path.join(library_paths()[0], "..")
checks = Checks()
check = checks.check
DCMTK = dict(os.environ, TCP_NODELAY="1")


def write_study(folder, count, sop_uids=None):
    """count CT slices of one new study, with the given SOP Instance UIDs or new ones."""
    os.makedirs(folder)
    source = pydicom.dcmread(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm"))
    study, series = generate_uid(), generate_uid()
    for i in range(count):
        ds = source.copy()
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = sop_uids[i] if sop_uids else generate_uid()
        ds.InstanceNumber = i + 1
        ds.ImagePositionPatient = [0.0, 0.0, float(i)]
        ds.save_as(os.path.join(folder, "ct%02d.dcm" % i))
    return study


class MainJob:
    """One run of the main job; its announced port, fake and host process."""

    def __init__(self, run, port, errors):
        env = dict(os.environ, STRANDEL_TIME_SCALE="15")
        with open(errors, "w") as err:
            self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(source_dir, "scripts", "main_job.py"), build,
                                          "--run-folder", run, "--port", str(port)],
                                         stdout=subprocess.PIPE, stderr=err, text=True, env=env)
        self.lines = []
        for line in self.proc.stdout:
            self.lines.append(line)
            if line.startswith("Work-server fake: "):
                base, pid = line[len("Work-server fake: "):].split(", host process ")
                self.base, self.host_pid = base, int(pid)
            if line.startswith("Stop with Ctrl-C"):
                break
        if not hasattr(self, "base"):
            self.proc.wait()
            with open(errors) as err:
                text = err.read()
            check(False, "the main job started: %r %s" % (self.lines, text[-2000:]))
            raise SystemExit(1)
        threading.Thread(target=lambda: self.lines.extend(self.proc.stdout), daemon=True).start()

    def calls(self, path):
        text = urllib.request.urlopen(self.base + "/fake/calls", timeout=5).read().decode()
        return [c for c in map(json.loads, text.splitlines()) if c["path"] == path]

    def script(self, path, body):
        data = json.dumps(body).encode()
        urllib.request.urlopen(urllib.request.Request(self.base + "/fake/script" + path, data=data, method="POST"),
                               timeout=5).read()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def stored(run):
    return sum(len(files) for _, _, files in os.walk(os.path.join(run, "debug")))


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    write_study(os.path.join(scratch, "first"), 20)
    job = MainJob(run, port, os.path.join(scratch, "first.err"))
    try:
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), os.path.join(scratch, "first")],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu: %s" % sent.stderr)
        check(wait_for(lambda: stored(run) == 20, timeout=60), "20 objects in the debug store: %d" % stored(run))
        # The fake may note the registration a moment after the objects land.
        wait_for(lambda: job.calls("/cbct/savectdata"), timeout=30)
        starts = job.calls("/cbct/savectdata")
        check(len(starts) == 1 and starts[0]["request"].get("Modality") == "CT" and
              starts[0]["request"].get("doctorGuid") == "main-job-user", "the study registered once: %r" % starts)
        check(wait_for(lambda: any('"count":"0"' in line for line in job.lines[-3:]), timeout=30), "no open job left")

        # A slow work server holds the second upload at its progress registration; the host dies there.
        job.script("/cbct/ctupdateprogress", {"delay": 5000})
        write_study(os.path.join(scratch, "second"), 20)
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), os.path.join(scratch, "second")],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu: %s" % sent.stderr)
        check(wait_for(lambda: len(job.calls("/cbct/ctupdateprogress")) >= 2, timeout=60), "the second upload under way")
        os.kill(job.host_pid, signal.SIGKILL)
        check(len(job.calls("/cbct/savectdata")) == 2, "the second study registered at its start")
    finally:
        job.stop()

    again = MainJob(run, port, os.path.join(scratch, "again.err"))
    try:
        done = wait_for(lambda: [c["request"].get("progress") for c in again.calls("/cbct/ctupdateprogress")][-1:] == ["100"], timeout=60)
        check(done, "the resumed job registers its completion")
        check(wait_for(lambda: '"count":"0"' in "".join(again.lines[-3:]), timeout=30), "no open job after the restart")
        check(stored(run) == 40, "every object in the store: %d" % stored(run))
        check(again.calls("/cbct/savectdata") == [], "the start registration is not sent again")

        # Three objects whose 63-character SOP UIDs differ only in their last two characters stay three.
        stem = generate_uid(prefix="1.2.826.0.1.3680043.10.543.")[:55].rstrip(".")
        stem += "." + "7" * (59 - len(stem))
        long_uids = [stem + tail for tail in (".11", ".12", ".13")]
        check(all(len(u) == 63 for u in long_uids), "63-character UIDs: %r" % long_uids)
        write_study(os.path.join(scratch, "long"), 3, long_uids)
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), os.path.join(scratch, "long")],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu: %s" % sent.stderr)
        check(wait_for(lambda: stored(run) == 43, timeout=60), "three more objects in the debug store: %d" % stored(run))
    finally:
        again.stop()

checks.finish("main job end to end ok")
