"""Seeded kills across several studies at once: the main job (scripts/main_job.py: Carvelin, the
list's Storage SCP, the debug store) receives, in each round, studies that come together from
several storescu -v at once, in an order the round's seed picks:

- a CT study of axial slices with a scout (a LOCALIZER slice of its own series) somewhere among
  them, then a CR of the same patient's other study, in the next association or in the CT's own;
- a study of another patient in two associations, with a pause between (at time scale 15 the
  list's quiet time is one second, so the pause may outlast it) or both at once;
- a third patient's DX object, sent beside them;
- in some rounds, a late object of an earlier round's study, uploaded and finished by then;
- once the job is started again, a fourth patient's CT study, beside what is sent again.

CT objects are sent as they are (the intake compresses them without loss) or JPEG lossless, the
others JPEG lossless (kept as they came). The host is killed with SIGKILL at a moment the seed
picks: within the first second of a study (just after its first answer), after some answers,
just after storescu asked an association's release, during the pause between the two
associations, during the quiet time after the last answer, or during the upload; in some rounds
the run that takes it back is killed too. Each time the job starts again on the same run folder
through its own reload, and storescu sends again, as a device does, what it had not seen
answered Success, or in some rounds every association the kill cut, whole.

Once the last run has uploaded, every object sent is in the store exactly once, under its own
study and series, with its UIDs and patient, its data set element by element as it was sent and
its pixels (decoded, when the intake compressed it) as they were sent; the scout is in no store,
but kept in the error folder as it was sent; no job stays open; every study is registered
complete, and each registration names the study's own patient and Modality. Objects of earlier rounds are
checked again after each round.

The rounds' seeds come from SEEDED_KILLS_SEED (a first seed; the rounds take it and the following
numbers) or from the clock; every round prints its seed, and each failure names it.
SEEDED_KILLS_ROUNDS sets the number of rounds (default 3); SEEDED_KILLS_POWER=1 (root, /dev/fuse and
fusepy) makes every kill a power cut.

The power-cut mode runs as its own test (tests/Strandel/peer_seeded_kills_power.sh, two rounds)."""
import glob
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy
import pydicom
import pydicom.data
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob, build, data_set_differences, decoded, stored_objects as stored_by  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "Strandel"))
from derived_uids import joined  # noqa: E402

checks = Checks()
ROUNDS = int(os.environ.get("SEEDED_KILLS_ROUNDS", "3"))
FIRST_SEED = int(os.environ.get("SEEDED_KILLS_SEED", str(int(time.time()) % 100000)))
CLASSES = {"CT": "1.2.840.10008.5.1.4.1.1.2", "CR": "1.2.840.10008.5.1.4.1.1.1", "DX": "1.2.840.10008.5.1.4.1.1.1.1"}
# The list's quiet time at the job's time scale (15 s / 15), in seconds.
QUIET = 1.0
# With SEEDED_KILLS_POWER=1 every kill is a power cut: the run folder is on a disk that keeps only
# what was flushed (flushed_disk.py), and a device sends every association whose release it did not
# see answered again, whole (objects answered in it may be gone).
POWER = os.environ.get("SEEDED_KILLS_POWER") == "1"
MOMENTS = ("first answer", "some answers", "release", "pause", "quiet time", "upload")


def source():
    return pydicom.dcmread(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm"))


class Sent:
    """One object as it was sent: its file, UIDs and patient, and whether it goes to the store."""

    def __init__(self, path, ds, scout=False):
        self.path, self.scout = path, scout
        self.patient, self.study, self.series = str(ds.PatientID), str(ds.StudyInstanceUID), str(ds.SeriesInstanceUID)
        self.sop, self.modality = str(ds.SOPInstanceUID), str(ds.Modality)
        # A CR's study is the one of its own the intake derives from the study it came with.
        self.stored_study = joined(self.study, "4") if self.modality == "CR" else self.study
        self.compressed = False

    def __repr__(self):
        return "%s %s #%s" % (self.patient, "scout" if self.scout else self.modality, os.path.basename(self.path))


class Scenario:
    """A round's studies as files, and the associations that send them: per sender a list of
    (pause before, [Sent]) run one after the other, the senders at once."""

    def __init__(self, folder, seed, rng, earlier):
        """earlier: an object of the study sent in two parts in an earlier round, or None."""
        self.folder, self.rng = folder, rng
        os.makedirs(folder)
        self.count = 0
        x, y, z = ("K%dX" % seed, "K%dY" % seed, "K%dZ" % seed)
        ct_study, ct_series, cr_study = generate_uid(), generate_uid(), generate_uid()
        # A short scan, or a longer one whose association a kill more often cuts midway (less long
        # on the flushed disk, whose every flush goes through a file system in Python).
        count = rng.randint(3, 6) if rng.random() < 0.7 else rng.randint(8, 12) if POWER else rng.randint(15, 40)
        slices = [self.write(x, ct_study, ct_series, "CT", i + 1) for i in range(count)]
        slices.insert(rng.randint(0, len(slices)), self.write(x, ct_study, generate_uid(), "CT", 90, scout=True))
        crs = [self.write(x, cr_study, generate_uid(), "CR", i + 1) for i in range(rng.randint(1, 2))]
        split_study, split_series = generate_uid(), generate_uid()
        modality = rng.choice(["CT", "DX"])
        split = [self.write(y, split_study, split_series, modality, i + 1) for i in range(rng.randint(2, 6))]
        cut = rng.randint(1, len(split) - 1)
        self.pause = rng.uniform(0.2, 2.5)
        # The third patient's object: a DX, or a CT slice large enough (over 8 MB) to arrive in a
        # spill file and be compressed at once, not held for its association's end.
        large = rng.random() < 0.35
        dx = [self.write(z, generate_uid(), generate_uid(), "CT" if large else "DX", 1, side=2100 if large else None)]
        # The CR comes in the next association, or (as some devices send) in the CT's own.
        together = rng.random() < 0.3
        first = [(0.0, slices + crs)] if together else [(0.0, slices), (rng.uniform(0.0, 0.5), crs)]
        # The study in two parts comes with a pause between, or in two associations at once.
        at_once = rng.random() < 0.25
        parts = ([[(rng.uniform(0.0, 0.3), split[:cut])], [(rng.uniform(0.0, 0.3), split[cut:])]] if at_once else
                 [[(rng.uniform(0.0, 0.3), split[:cut]), (self.pause, split[cut:])]])
        self.senders = [first] + parts + [[(rng.uniform(0.0, 1.0), dx)]]
        self.objects = slices + crs + split + dx
        self.describe = "CT %d slices + scout at %d, CR %d %s; %s %d+%d %s; %s" % (
            len(slices) - 1, [o.scout for o in slices].index(True), len(crs), "with them" if together else "after them",
            modality, cut, len(split) - cut, "at once" if at_once else "with %.2f s between" % self.pause,
            "a large CT" if large else "a DX")
        # A late object of an earlier round's study, uploaded and finished long since.
        if earlier and rng.random() < 0.5:
            late = self.write(earlier.patient, earlier.study, earlier.series, earlier.modality, 50)
            self.senders.append([(rng.uniform(0.0, 1.5), [late])])
            self.objects.append(late)
            self.describe += "; a late %s of %s" % (earlier.modality, earlier.patient)
        self.split = split
        # A fourth patient's study, sent while the job started again takes the others back.
        w = "K%dW" % seed
        w_study, w_series = generate_uid(), generate_uid()
        self.later = [self.write(w, w_study, w_series, "CT", i + 1) for i in range(rng.randint(1, 3))]
        self.associations = sum(len(units) for units in self.senders)

    def write(self, patient, study, series, modality, number, scout=False, side=None):
        """A new object; its pixels differ from every other's, so none can stand in for another.
        side: the rows and columns of a large native CT slice, instead of the source's 128."""
        ds = source()
        # The trailing padding is no part of the object, and no sender sends it.
        del ds[0xFFFC, 0xFFFC]
        ds.PatientID, ds.StudyInstanceUID, ds.SeriesInstanceUID = patient, study, series
        # The maker whose UIDs the intake keeps as they came.
        ds.Manufacturer = "KORVAL"
        ds.Modality = modality
        ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = CLASSES[modality]
        ds.ImageType = ["ORIGINAL", "PRIMARY", "LOCALIZER" if scout else "AXIAL"] if modality == "CT" else ["ORIGINAL", "PRIMARY"]
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.InstanceNumber = number
        ds.ImagePositionPatient = [0.0, 0.0, float(number)]
        dtype = ds.pixel_array.dtype
        pixels = ds.pixel_array.astype(numpy.int32)
        if side:
            ds.Rows = ds.Columns = side
            pixels = numpy.resize(pixels, (side, side)) + numpy.arange(side, dtype=numpy.int32)[:, None] % 7
        pixels[:8, :8] = self.rng.randint(0, 2000)
        pixels.flat[self.count % pixels.size] = self.count
        ds.PixelData = pixels.astype(dtype).tobytes()
        self.count += 1
        path = os.path.join(self.folder, "%02d_%s_%s%s.dcm" % (self.count, patient, modality, "_scout" if scout else ""))
        sent = Sent(path, ds, scout)
        # Only CT is compressed without loss by the intake; the others come compressed, as they are kept.
        if modality != "CT" or (not side and self.rng.random() < 0.4):
            plain = path + ".plain"
            ds.save_as(plain)
            subprocess.run(["dcmcjpeg", "+e1", plain, path], check=True, capture_output=True)
            os.remove(plain)
            compressed = pydicom.dcmread(path)
            if (0xFFFC, 0xFFFC) in compressed:
                del compressed[0xFFFC, 0xFFFC]
                compressed.save_as(path)
            sent.compressed = True
        else:
            ds.save_as(path)
        return sent


class Sending:
    """Runs a scenario's senders (or what is left of them) against the job's port, each
    association one storescu -v, and records what was answered Success. A trigger kills the host."""

    def __init__(self, port, host_pid, answered, failed):
        """answered: the paths of the objects answered Success so far; failed: the associations
        (tuples of paths) that storescu saw fail (a kill cuts a store or the release), both kept
        across the runs."""
        self.port, self.host_pid, self.answered, self.failed = port, host_pid, answered, failed
        self.releasing = 0
        self.lock = threading.Condition()
        self.killed = False
        self.associations_done = {}
        self.first_answer = {}
        self.failures = []

    def kill(self, why):
        with self.lock:
            if self.killed:
                return
            self.killed = True
            print("  kill -9: %s" % why)
            try:
                os.kill(self.host_pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.lock.notify_all()

    def send(self, objects):
        files = [o.path for o in objects]
        by_path = {o.path: o for o in objects}
        scu = subprocess.Popen(["storescu", "-v", "-R", "-xs", "-aec", "STORAGE_AE", "127.0.0.1", str(self.port)] + files,
                               env=DCMTK, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        sending = None
        for line in scu.stdout:
            if "Sending file: " in line:
                sending = by_path.get(line.split("Sending file: ", 1)[1].strip())
            elif "Received Store Response" in line and sending is not None:
                if "(Success)" in line:
                    with self.lock:
                        self.answered.add(sending.path)
                        self.first_answer.setdefault(sending.study, time.monotonic())
                        self.lock.notify_all()
                else:
                    self.failures.append("%r answered %s" % (sending, line.strip()))
                sending = None
            elif "Releasing Association" in line:
                with self.lock:
                    self.releasing += 1
                    self.lock.notify_all()
        if scu.wait() != 0:
            with self.lock:
                self.failed.add(tuple(files))

    def run_sender(self, index, units):
        for number, (pause, objects) in enumerate(units):
            if pause:
                with self.lock:
                    self.lock.wait_for(lambda: self.killed, timeout=pause)
            with self.lock:
                if self.killed:
                    return
            self.send(objects)
            with self.lock:
                self.associations_done[(index, number)] = time.monotonic()
                self.lock.notify_all()

    def start(self, senders):
        self.threads = [threading.Thread(target=self.run_sender, args=(i, units), daemon=True) for i, units in enumerate(senders)]
        for thread in self.threads:
            thread.start()

    def join(self):
        for thread in self.threads:
            thread.join(timeout=120)

    def wait(self, predicate, timeout=60):
        with self.lock:
            return self.lock.wait_for(lambda: self.killed or predicate(), timeout=timeout)


def stored_objects(run):
    """SOP Instance UID -> paths of the objects in the debug store."""
    return stored_by(run, lambda ds: str(ds.SOPInstanceUID))


# What the intake's own compression changes in an object sent uncompressed: its pixels' encoding
# (compared decoded), nothing else.
PIXEL_DATA = pydicom.tag.Tag(0x7FE0, 0x0010)
STUDY_UID = pydicom.tag.Tag(0x0020, 0x000D)


# The stored objects whose content was found as sent, with the file each was found in: an object
# of an earlier round is read again only when its file was written again.
verified = {}


def check_store(run, scout_dir, objects, tag):
    found = stored_objects(run)
    for sent in objects:
        paths = found.get(sent.sop, [])
        if sent.scout:
            kept = [p for p in glob.glob(os.path.join(scout_dir, "**", "*"), recursive=True)
                    if os.path.isfile(p) and not data_set_differences(sent.path, p)]
            checks.check(not paths, "%s: %r is not uploaded: %r" % (tag, sent, paths))
            checks.check(kept, "%s: %r is kept in the error folder as it was sent" % (tag, sent))
            continue
        checks.check(len(paths) == 1, "%s: %r is stored exactly once: %r" % (tag, sent, paths))
        if len(paths) != 1:
            continue
        path = paths[0]
        st = os.stat(path)
        if verified.get(sent.sop) == (path, st.st_ino, st.st_mtime_ns, st.st_size):
            continue
        where = path.split(os.sep)
        checks.check(where[-3:-1] == [sent.stored_study, sent.series],
                     "%s: %r is stored under its own study and series: %s" % (tag, sent, path))
        stored = pydicom.dcmread(path, stop_before_pixels=True)
        same = (str(stored.PatientID), str(stored.StudyInstanceUID), str(stored.SeriesInstanceUID)) == (sent.patient, sent.stored_study, sent.series)
        checks.check(same, "%s: %r is stored with its patient and UIDs: %s %s %s" % (
            tag, sent, stored.PatientID, stored.StudyInstanceUID, stored.SeriesInstanceUID))
        if sent.compressed:
            differences = data_set_differences(sent.path, path, leave_out=(STUDY_UID,) if sent.modality == "CR" else ())
        else:
            differences = data_set_differences(sent.path, path, leave_out=(PIXEL_DATA,))
            pixels = decoded(path)
            checks.check(pixels is not None and numpy.array_equal(pixels, pydicom.dcmread(sent.path).pixel_array),
                         "%s: %r decodes to the pixels sent" % (tag, sent))
        checks.check(not differences, "%s: %r is stored with the data set it was sent with: %r" % (tag, sent, differences))
        if not checks.failures:
            verified[sent.sop] = (path, st.st_ino, st.st_mtime_ns, st.st_size)


def registrations(log):
    """The work-server fakes' registration calls so far, by the study they name."""
    calls = {}
    if os.path.exists(log):
        with open(log, encoding="utf-8") as f:
            for call in map(json.loads, filter(str.strip, f)):
                request = call.get("request")
                if isinstance(request, dict) and request.get("StudyUID"):
                    calls.setdefault(request["StudyUID"], []).append(request)
    return calls


def check_registrations(log, objects, tag):
    """Every study is registered complete, and every registration of it names its patient and the
    Modality its objects carry."""
    studies = {(o.stored_study, o.patient, o.modality) for o in objects if not o.scout}

    def complete():
        calls = registrations(log)
        return all(any(c.get("progress") == "100" for c in calls.get(study, [])) for study, _, _ in studies)
    checks.check(wait_for(complete, timeout=30), "%s: every study is registered complete: %r" % (
        tag, [(p, m) for study, p, m in studies if not any(c.get("progress") == "100" for c in registrations(log).get(study, []))]))
    calls = registrations(log)
    for study, patient, modality in sorted(studies):
        for call in calls.get(study, []):
            checks.check(call.get("patientID", patient) == patient and call.get("Modality", modality) == modality,
                         "%s: a registration of %s's %s study names patient %r, Modality %r" % (
                             tag, patient, modality, call.get("patientID"), call.get("Modality")))


class RunFolder:
    """The run folder the rounds share: a plain folder, or one on a disk that keeps only what was
    flushed, whose power is cut after each kill."""

    def __init__(self, scratch):
        self.disk = None
        if POWER:
            sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
            from flushed_disk import FlushedDisk
            from main_job import prepare
            self.disk = FlushedDisk(scratch)
            # Installed, as a setup would: the library and its configuration are on the disk.
            prepare(build, os.path.join(self.disk.backing, "run"), "http://127.0.0.1:9", None)
            self.path = os.path.join(self.disk.mount_point, "run")
        else:
            self.path = os.path.join(scratch, "run")

    def ready(self):
        if self.disk and not os.path.ismount(self.disk.mount_point):
            self.disk.mount()

    def cut(self):
        """After a kill: the power goes too."""
        if self.disk:
            self.disk.unmount(cut=True)

    def close(self):
        if self.disk:
            self.disk.release()


def play_round(scratch, folder, port, seed, number, earlier):
    run = folder.path
    rng = random.Random(seed)
    began = time.monotonic()
    tag = "round %d seed %d" % (number, seed)
    scenario = Scenario(os.path.join(scratch, "round%d" % number), seed, rng, earlier)
    moment = rng.choice(MOMENTS)
    print("%s: %s; kill at %s" % (tag, scenario.describe, moment), flush=True)
    answered, failed = set(), set()
    runs = 0

    def start():
        nonlocal runs
        runs += 1
        folder.ready()
        return MainJob(run, port, os.path.join(scratch, "round%d.run%d.err" % (number, runs)), checks.check)

    job = start()
    try:
        sending = Sending(port, job.host_pid, answered, failed)
        sending.start(scenario.senders)
        if moment == "first answer":
            study = rng.choice([o.study for o in scenario.objects if not o.scout])
            delay = rng.choice([0.0, rng.uniform(0.0, 0.05), rng.uniform(0.05, 0.8)])
            if sending.wait(lambda: study in sending.first_answer):
                time.sleep(delay)
            sending.kill("%.3f s after the first answer of a study" % delay)
        elif moment == "some answers":
            count = rng.randint(1, len(scenario.objects) - 1)
            sending.wait(lambda: len(answered) >= count)
            sending.kill("after %d answers" % count)
        elif moment == "release":
            count = rng.randint(1, scenario.associations)
            delay = rng.choice([0.0, rng.uniform(0.0, 0.005)])
            if sending.wait(lambda: sending.releasing >= count):
                time.sleep(delay)
            sending.kill("%.4f s after storescu asked release %d" % (delay, count))
        elif moment == "pause":
            sending.wait(lambda: (1, 0) in sending.associations_done)
            delay = rng.uniform(0.0, scenario.pause)
            time.sleep(delay)
            sending.kill("%.3f s into the %.3f s pause" % (delay, scenario.pause))
        else:
            sending.wait(lambda: len(sending.associations_done) == scenario.associations, timeout=120)
            if moment == "quiet time":
                delay = rng.uniform(0.0, QUIET * 1.2)
                time.sleep(delay)
                sending.kill("%.3f s after the last association" % delay)
            else:
                study = rng.choice([o.stored_study for o in scenario.objects if not o.scout])
                delay = rng.uniform(0.0, 0.3)
                wait_for(lambda: os.path.isdir(os.path.join(run, "debug", study)), timeout=30)
                time.sleep(delay)
                sending.kill("%.3f s into the upload of a study" % delay)
        sending.join()
        checks.check(not sending.failures, "%s: every answer was Success: %r" % (tag, sending.failures))
    finally:
        job.stop()
        folder.cut()

    # Taken back: the next runs send what was not answered, or the whole association the kill cut
    # (a device that sends a study again); one of those runs may be killed too.
    kills_left = 1 if rng.random() < 0.4 else 0
    whole = POWER or rng.random() < 0.3
    while True:
        job = start()
        try:
            associations = [objects for units in scenario.senders for _, objects in units] + [scenario.later]
            cut = [objects for objects in associations
                   if any(o.path not in answered for o in objects) or (whole and tuple(o.path for o in objects) in failed)]
            failed.clear()
            left = [(0.0, objects if whole else [o for o in objects if o.path not in answered]) for objects in cut]
            if whole:
                print("  sent again whole: %d associations" % len(left))
            sending = Sending(port, job.host_pid, answered, failed)
            sending.start([[unit] for unit in left])
            if kills_left:
                kills_left -= 1
                # Early, while its reload may still run, or later, while it uploads.
                delay = rng.choice([rng.uniform(0.0, 0.3), rng.uniform(0.3, 3.0)])
                time.sleep(delay)
                sending.kill("%.3f s into the run that takes it back" % delay)
                sending.join()
                job.stop()
                folder.cut()
                continue
            sending.join()
            checks.check(not sending.failures, "%s: every answer after the restart was Success: %r" % (tag, sending.failures))
            scenario.objects += scenario.later
            unanswered = [o for o in scenario.objects if o.path not in answered]
            checks.check(not unanswered, "%s: every object is answered Success once sent again: %r" % (tag, unanswered))
            uploaded = [o.sop for o in scenario.objects if not o.scout]
            checks.check(wait_for(lambda: set(uploaded) <= set(stored_objects(run)), timeout=90),
                         "%s: every object reaches the store: missing %r" % (
                             tag, [o for o in scenario.objects if not o.scout and o.sop not in stored_objects(run)]))
            checks.check(wait_for(lambda: job.open_jobs() == 0, timeout=60), "%s: no open job is left: %r" % (tag, job.open_jobs()))
            check_registrations(os.environ["FAKE_CALL_LOG"], scenario.objects, tag)
        finally:
            job.stop()
        print("  %.1f s" % (time.monotonic() - began), flush=True)
        return scenario


with tempfile.TemporaryDirectory() as temporary:
    scratch = os.environ.get("SEEDED_KILLS_SCRATCH", temporary)
    folder, port = RunFolder(scratch), free_port()
    run = folder.path
    # Every run's work-server fake logs the registrations it took here.
    os.environ["FAKE_CALL_LOG"] = os.path.join(scratch, "registrations.jsonl")
    print("seeds %d..%d (SEEDED_KILLS_SEED=%d replays them)" % (FIRST_SEED, FIRST_SEED + ROUNDS - 1, FIRST_SEED), flush=True)
    every, earlier = [], None
    try:
        for number in range(ROUNDS):
            seed = FIRST_SEED + number
            scenario = play_round(scratch, folder, port, seed, number, earlier)
            every += [(seed, o) for o in scenario.objects]
            earlier = scenario.split[-1]
            error_dir = glob.glob(os.path.join(run, "tempfile", "*", "error"))
            for round_seed in sorted({s for s, _ in every}):
                check_store(run, error_dir[0] if error_dir else os.path.join(scratch, "none"),
                            [o for s, o in every if s == round_seed], "seed %d (after round %d)" % (round_seed, number))
    finally:
        folder.close()
    if checks.failures:
        print("seeds %d..%d; replay with SEEDED_KILLS_SEED=%d" % (FIRST_SEED, FIRST_SEED + ROUNDS - 1, FIRST_SEED))

checks.finish("seeded kills: %d rounds from seed %d, %d objects each stored once as sent" % (ROUNDS, FIRST_SEED, len(every)))
