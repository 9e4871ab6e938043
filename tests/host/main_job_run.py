"""Runs of the main job (scripts/main_job.py over the built tree) for the end-to-end checks: a CT
study written with pydicom, one run of the job with its work-server fake and host process, and the
count of objects in the debug store."""
import collections
import glob
import json
import os
import shutil
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import pydicom
import pydicom.data
from pydicom.uid import generate_uid

from carvelin import Carvelin, library_paths, wait_for

source_dir = os.environ["SOURCE_DIR"]
build = os.path.join(library_paths()[0], "..")
DCMTK = dict(os.environ, TCP_NODELAY="1")
# The list's count of open jobs (message 321) as main_job.py prints it: list: {"command":321,"count":"2"}
OPEN_JOBS = re.compile(r'"count":"(\d+)"')


def write_study(folder, count, patient_id=None, sop_uids=None, modality=None, fields=None):
    """count CT slices of one new study (of the patient, when one is named), with the given SOP
    Instance UIDs or new ones; modality names them otherwise when given; fields (keyword: value)
    are set on each last."""
    os.makedirs(folder)
    source = pydicom.dcmread(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm"))
    study, series = generate_uid(), generate_uid()
    for i in range(count):
        ds = source.copy()
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = sop_uids[i] if sop_uids else generate_uid()
        ds.InstanceNumber = i + 1
        if patient_id:
            ds.PatientID = patient_id
        if modality:
            ds.Modality = modality
        ds.ImagePositionPatient = [0.0, 0.0, float(i)]
        for keyword, value in (fields or {}).items():
            setattr(ds, keyword, value)
        ds.save_as(os.path.join(folder, "ct%02d.dcm" % i))
    return study


def more_of_study(received, folder, count, name="chosen%02d.dcm", own_pixels=False):
    """count new objects of the study write_study wrote into received, numbered after its objects,
    written into folder under name (with their index); their paths. own_pixels: each object's
    pixels differ from every other's, so that it is known by them in the store."""
    os.makedirs(folder)
    names = sorted(os.listdir(received))
    source = pydicom.dcmread(os.path.join(received, names[0]))
    paths = []
    for i in range(count):
        ds = source.copy()
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.InstanceNumber = len(names) + i + 1
        ds.ImagePositionPatient = [0.0, 0.0, float(len(names) + i)]
        if own_pixels:
            pixels = ds.pixel_array.copy()
            pixels[0, : i + 1] = 1000 + i
            ds.PixelData = pixels.tobytes()
        paths.append(os.path.join(folder, name % i))
        ds.save_as(paths[-1])
    return paths


class MainJob:
    """One run of the main job; its announced port, fake and host process. A run that does not
    start fails the check (when one is given) and ends the program."""

    def __init__(self, run, port, errors, check=None, options=(), env=None, account="mobile"):
        """options: more options of main_job.py; env: more environment variables (STRANDEL_TIME_SCALE
        among them for a run not time-scaled by 15); account: how the operator logs in (the checks of
        registrations follow a mobile account's, under "/cbct/")."""
        self.port = port
        env = dict(os.environ, **{"STRANDEL_TIME_SCALE": "15", **(env or {})})
        with open(errors, "w") as err:
            self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(source_dir, "scripts", "main_job.py"), build,
                                          "--run-folder", run, "--port", str(port), "--account", account] + list(options),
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
            if check:
                check(False, "the main job started: %r %s" % (self.lines, text[-2000:]))
            else:
                print("FAIL: the main job started: %r %s" % (self.lines, text[-2000:]))
            raise SystemExit(1)
        threading.Thread(target=lambda: self.lines.extend(self.proc.stdout), daemon=True).start()

    def calls(self, path):
        return fake_calls(self.base, path)

    def script(self, path, body):
        script_fake(self.base, path, body)

    def open_jobs(self):
        """The list's last count of open jobs (its 321 message) printed so far; None before the first.
        The job prints every message of the list, the reload's count too, so a run that changes
        nothing after its reload still has one."""
        for line in reversed(list(self.lines)):
            found = OPEN_JOBS.search(line)
            if found:
                return int(found.group(1))
        return None

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class DrawnText(str):
    """A text as a window shows it, with the place it was drawn at (x, y: its box's top left)."""

    def __new__(cls, text, x, y):
        drawn = super().__new__(cls, text)
        drawn.x, drawn.y = x, y
        return drawn


def row_texts(texts, name, height=55):
    """Of the drawn texts, those of the row whose title names the patient (the list's rows are
    height pixels high, each title drawn 8 below its row's top); empty when no row does."""
    titles = [t for t in texts if name in t]
    if not titles:
        return []
    top = titles[0].y - 8
    return [t for t in texts if top <= t.y < top + height]


class HostedMainJob:
    """The main job's set-up run inside the check (the work-server fake, the login and the upload
    list in a host of the check's own), for checks that drive the list themselves: its commands,
    the host's answer times, a kill of the host."""

    def __init__(self, run, port, server_mode=None, store=None, time_scale="15"):
        """server_mode: the library's Mode from the start (CBCT: the store's account comes from the
        work server), instead of the debug store's; store: the store to write into server.ini (a
        scripts/store_settings.py StoreSettings, see s3_store), instead of what it names already;
        time_scale: the library's STRANDEL_TIME_SCALE (its waits and limits are divided by it)."""
        sys.path.insert(0, os.path.join(source_dir, "scripts"))
        import main_job
        import store_settings
        os.environ["STRANDEL_TIME_SCALE"] = time_scale
        self.port = port
        self.fake, self.base = main_job.start_fake()
        try:
            library = main_job.prepare(build, run, self.base, store)
            if server_mode:
                ini = os.path.join(run, "conf", "server.ini")
                lines = [("Mode=" + server_mode) if line.strip().startswith("Mode=") else line
                         for line in store_settings.read_lines(ini)]
                with open(ini, "w") as f:
                    f.write("\n".join(lines) + "\n")
            self.host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
            self.view, _, _ = main_job.open_list(self.host, run, port, account="mobile")
        except Exception:
            self.fake.kill()
            raise

    def execute(self, command, timeout=10):
        """The list's reply to the command, read as JSON (None when it has none)."""
        reply = self.host.request("execute", view=self.view, command=command, timeout=timeout)["reply"]
        return json.loads(reply) if reply and reply != "null" else None

    def calls(self, path):
        return fake_calls(self.base, path)

    def script(self, path, body):
        script_fake(self.base, path, body)

    def drawn_texts(self, path=None):
        """The texts on the list's window as its last frame drew them, in drawing order (a row's
        title, its details, its state message; a message of two lines gives two texts), each a
        DrawnText; with path, the window's picture is saved there as PNG from the same frame."""
        answer = self.host.request("snapshot", view=self.view, **({"path": path} if path else {}))
        return [DrawnText(item["text"], item["x"], item["y"]) for item in answer.get("texts") or []]

    def wait_drawn(self, predicate, timeout, path=None):
        """Reads the drawn texts (and saves the picture to path, when given) until predicate holds
        for them; those texts, or None after the time-out (the last texts read are kept in
        self.last_drawn for the failure's message)."""
        deadline = time.monotonic() + timeout
        while True:
            self.last_drawn = self.drawn_texts(path)
            if predicate(self.last_drawn):
                return self.last_drawn
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.2)

    def kill(self):
        self.host.proc.kill()
        self.host.proc.wait()

    def stop(self):
        try:
            if self.host.proc.poll() is None:
                self.host.quit()
        except Exception:  # the host is gone already
            self.host.proc.kill()
        self.fake.kill()
        self.fake.wait()


def hold_in_registration(job, check, folder):
    """storescu sends the study in folder to the hosted job, whose work server never answers the
    study's registration: the queue then holds the study."""
    job.script("/cbct/savectdata", {"delay": 600000})
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(job.port), folder],
                          env=DCMTK, capture_output=True, text=True)
    check(sent.returncode == 0, "storescu: %s" % sent.stderr)
    check(wait_for(lambda: job.calls("/cbct/savectdata"), timeout=60), "the queue holds the study in its registration")


def check_stored_once_after_restart(run, port, errors, check, patient, count):
    """A new run of the main job with a healthy work server stores the patient's count objects, each
    once, and leaves no job open; the decoded pixels of everything in the store, (name, pixels)."""
    again = MainJob(run, port, errors, check)
    pixels = []
    try:
        whole = lambda: len(stored_numbers(run)[patient]) == count  # noqa: E731
        check(wait_for(whole, timeout=120), "every object in the store after the restart: %r"
              % sorted(stored_numbers(run)[patient]))
        check(wait_for(lambda: again.open_jobs() == 0, timeout=60), "no open job after the restart")
        counts = stored_numbers(run, pixels)[patient]
        check(all(c == 1 for c in counts.values()), "each object stored once: %r" % counts)
    finally:
        again.stop()
    return pixels


def s3_store(endpoint, bucket="dicom-test"):
    """The S3 store at the endpoint with s3rver's keys, for HostedMainJob's store."""
    sys.path.insert(0, os.path.join(source_dir, "scripts"))
    from store_settings import StoreSettings
    return StoreSettings("s3", endpoint, bucket, "S3RVER", "S3RVER")


def fake_calls(base, path):
    text = urllib.request.urlopen(base + "/fake/calls", timeout=5).read().decode()
    return [c for c in map(json.loads, text.splitlines()) if c["path"] == path]


def script_fake(base, path, body):
    data = json.dumps(body).encode()
    urllib.request.urlopen(urllib.request.Request(base + "/fake/script" + path, data=data, method="POST"),
                           timeout=5).read()


def job_record(run, patient):
    """The derived Study Instance UID, the state and the error text of the patient's job record,
    (None, None, None) while there is none (the library names records by the UIDs it derives, not
    by the sent ones)."""
    for path in glob.glob(os.path.join(run, "tempfile", "**", "*_State.ini"), recursive=True):
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-16")
        except FileNotFoundError:  # a record that went meanwhile (a study given its account's UIDs)
            continue
        found = re.search(r"^state=(-?\d+)", text, re.M)
        if found and re.search(r"^PatientID=%s\r?$" % re.escape(patient), text, re.M):
            error = re.search(r"^ErrorInfo=(.*?)\r?$", text, re.M)
            return os.path.basename(path)[:-len("_State.ini")], int(found.group(1)), error.group(1) if error else ""
    return None, None, None


def received_files(run, study):
    """The study's received objects in the dicom folder, by the SOP Instance UIDs its journal names."""
    files = []
    for journal in glob.glob(os.path.join(run, "tempfile", "**", study + "_intake.txt"), recursive=True):
        with open(journal, encoding="utf-8") as lines:
            files += [line.split('"file":"', 1)[1].split('"', 1)[0] for line in lines if '"file":"' in line]
    return sorted(set(files))


def log_lines(run):
    """The library's log records (its files are enciphered; logdecode reads them)."""
    lines = []
    for path in glob.glob(os.path.join(run, "Logs", "*.log")):
        decoded = subprocess.run([os.path.join(build, "bin", "logdecode"), path], capture_output=True, text=True)
        lines += decoded.stdout.splitlines()
    return lines


def block_debug_store(run):
    """The debug store cannot be written: a file stands where its folder goes."""
    debug = os.path.join(run, "debug")
    if os.path.isdir(debug):
        shutil.rmtree(debug)
    with open(debug, "w"):
        pass


def unblock_debug_store(run):
    debug = os.path.join(run, "debug")
    os.remove(debug)
    os.makedirs(debug)


def stored(run):
    return sum(len(files) for _, _, files in os.walk(os.path.join(run, "debug")))


def store_stamps(run):
    """Each object in the debug store with its inode and modification time: an object stored again
    under the same name gets new ones."""
    stamps = {}
    for folder, _, files in os.walk(os.path.join(run, "debug")):
        for name in files:
            st = os.stat(os.path.join(folder, name))
            stamps[os.path.join(folder, name)] = (st.st_ino, st.st_mtime_ns)
    return stamps


def stored_numbers(run, pixels=None):
    """Instance Numbers in the debug store, by Patient ID (the intake may derive new UIDs); with
    pixels, a list that takes each object's decoded pixel array."""
    found = collections.defaultdict(collections.Counter)
    for top, _, names in os.walk(os.path.join(run, "debug")):
        # Only finished objects: an upload running again after a restart writes a temporary file
        # beside the object it replaces.
        for name in (n for n in names if n.endswith(".dcm")):
            try:
                ds = pydicom.dcmread(os.path.join(top, name), stop_before_pixels=True)
            except Exception:  # replaced while it was read
                continue
            found[str(ds.PatientID)][int(ds.InstanceNumber)] += 1
            if pixels is not None:
                pixels.append((name, decoded(os.path.join(top, name))))
    return found


def stored_objects(run, key):
    """key(data set, without its pixels) -> the paths of the objects in the run's debug store."""
    found = {}
    for path in glob.glob(os.path.join(run, "debug", "**", "*.dcm"), recursive=True):
        try:
            ds = pydicom.dcmread(path, stop_before_pixels=True)
        except Exception:  # replaced while it was read
            continue
        found.setdefault(key(ds), []).append(path)
    return found


def data_set_differences(sent_path, kept_path, leave_out=()):
    """The tags whose elements differ between the two files' data sets (the file meta group is the
    receiver's own), leaving out the given ones; empty when they hold the same data set."""
    sent, kept = pydicom.dcmread(sent_path), pydicom.dcmread(kept_path)
    tags = (set(sent.keys()) | set(kept.keys())) - set(leave_out)
    return sorted(str(t) for t in tags if sent.get(t) != kept.get(t))


def decoded(path):
    """The object's pixels, through dcmdjpeg when it is compressed; None when it does not decode."""
    with tempfile.NamedTemporaryFile(suffix=".dcm") as plain:
        if subprocess.run(["dcmdjpeg", path, plain.name], capture_output=True).returncode != 0:
            return None
        try:
            return pydicom.dcmread(plain.name).pixel_array
        except Exception:
            return None


def storescu_events(port, folder, options=()):
    """storescu -v (with more options, when given) sends the folder's files over one association to
    the main job's SCP. Yields what
    it reports, by Instance Number: ("sending", n), ("stored", n) for a Success answer,
    ("releasing", None), and last ("exit", its exit code)."""
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    numbers = {path: int(pydicom.dcmread(path, stop_before_pixels=True).InstanceNumber) for path in files}
    scu = subprocess.Popen(["storescu", "-v", "-aec", "STORAGE_AE"] + list(options) + ["127.0.0.1", str(port)] + files,
                           env=DCMTK, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    sending = None
    for line in scu.stdout:
        found = re.search(r"Sending file: (\S+)", line)
        if found:
            sending = numbers[found.group(1)]
            yield "sending", sending
        elif "Received Store Response (Success)" in line and sending is not None:
            yield "stored", sending
        elif "Releasing Association" in line:
            yield "releasing", None
    yield "exit", scu.wait()
