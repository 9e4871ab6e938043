#!/usr/bin/python3
"""A clinic's busy morning, end to end, against the peer in the same run: four devices send at once
over DICOM (storescu, one association each, TCP_NODELAY=1): a CT series of 300 slices of 512 x 512,
60 CR images, a panoramic image and a 200 MB X-ray angiography multi-frame object, while 40 files are
dropped into the shared folder. Ours: the main job (scripts/main_job.py, its Storage SCP, shared-folder
listener, compression and upload queue) storing into s3rver. The peer: DCMTK's storescp (--fork, so
the devices are served at once) writing files, then `aws s3 cp --recursive` of what it received and
of the dropped files into s3rver. Each side gets an s3rver of its own, started empty.

The figure of each side is the time from the first device's start until every one of the 402
objects is in its s3rver; for ours also the multi-frame object's time from its last byte (its
storescu ended: the object was answered and the association released) until it was stored. Prints
each round's figures and their ratio ours/peer (goal <= 1.1), then the best of the rounds.

Usage: bench/busy_morning_bench.py [build dir]. MORNING_ROUNDS sets the rounds (3), MORNING_MB the
multi-frame object's size (200), MORNING_BASELINE an earlier build to run in the same rounds. Also
printed: the host's peak resident size against the multi-frame object's size (goal <= 1.5). Run it pinned to the cores it is to use, e.g.
`taskset -c 0-3 bench/busy_morning_bench.py build`: both sides and the peers then share those cores."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
from pydicom.uid import generate_uid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "Strandel"))
import intake_files  # noqa: E402
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
ROUNDS = int(os.environ.get("MORNING_ROUNDS", "3"))
MULTIFRAME_MB = int(os.environ.get("MORNING_MB", "200"))
# An earlier build of the main job (its build dir), run in the same rounds.
BASELINE = os.path.abspath(os.environ["MORNING_BASELINE"]) if os.environ.get("MORNING_BASELINE") else None
S3RVER = os.path.join(os.environ.get("STRANDEL_PEER_DIR", os.path.expanduser("~/.cache/strandel-peers")),
                      "s3rver", "node_modules", ".bin", "s3rver")
DCMTK = dict(os.environ, TCP_NODELAY="1")
AWS = dict(os.environ, AWS_ACCESS_KEY_ID="S3RVER", AWS_SECRET_ACCESS_KEY="S3RVER", AWS_DEFAULT_REGION="us-east-1",
           AWS_CONFIG_FILE="/dev/null", AWS_SHARED_CREDENTIALS_FILE="/dev/null", AWS_EC2_METADATA_DISABLED="true")
CT, CR, PX, XA = ("1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.1", "1.2.840.10008.5.1.4.1.1.1.1",
                  "1.2.840.10008.5.1.4.1.1.12.1")
RNG = np.random.default_rng(7)
STORED_SUFFIX = "._S3rver_object"
AWS_CLI = "/usr/bin/aws"


# The objects.

def dataset(sop_class, study, series, modality, patient):
    ds = intake_files.dataset(sop_class, study, series, modality)
    ds.Manufacturer = "Morning Bench"
    ds.PatientName, ds.PatientID = "Morning^" + patient, "MB-" + patient
    ds.StudyDate, ds.StudyTime = "20261216", "080000"
    return ds


def image(rows, columns, seed, frames=1):
    """12-bit grey frames as a device writes them: smooth anatomy-like shading with sensor noise."""
    y, x = np.mgrid[0:rows, 0:columns]
    base = (1200 + 900 * np.sin(x / 37.0 + seed) * np.cos(y / 53.0) + 4 * ((x + y + seed) % 97)).astype(np.int32)
    out = []
    for f in range(frames):
        noise = RNG.integers(0, 24, size=(rows, columns), dtype=np.int32)
        out.append(np.clip(np.roll(base, f * 3, axis=1) + noise, 0, 4095).astype("<u2"))
    return np.concatenate(out).tobytes() if frames > 1 else out[0].tobytes()


def grey(ds, rows, columns):
    intake_files.grey_pixels(ds, rows)
    ds.Columns = columns


def intra_oral_sets(folder, name, count, rows, columns, seed, per_study):
    """count CR images of rows x columns, per_study of them in each patient's study."""
    for n in range(count):
        if n % per_study == 0:
            study, series = generate_uid(), generate_uid()
        ds = dataset(CR, study, series, "CR", "%s%02d" % (name.upper(), n // per_study))
        ds.InstanceNumber = n % per_study + 1
        grey(ds, rows, columns)
        ds.PixelData = image(rows, columns, n + seed)
        ds.save_as(os.path.join(folder, "%s%02d.dcm" % (name, n)), write_like_original=False)


def write_objects(folder):
    """The morning's objects, one folder per device, and the files for the shared folder."""
    for sub in ("ct", "cr", "pano", "multiframe", "shared"):
        os.makedirs(os.path.join(folder, sub))
    study, series = generate_uid(), generate_uid()
    for n in range(300):
        ds = dataset(CT, study, series, "CT", "CT")
        ds.InstanceNumber, ds.ImageType = n + 1, ["ORIGINAL", "PRIMARY", "AXIAL"]
        ds.ImageOrientationPatient, ds.ImagePositionPatient = [1, 0, 0, 0, 1, 0], [0, 0, n]
        grey(ds, 512, 512)
        ds.PixelData = image(512, 512, n % 7)
        ds.save_as(os.path.join(folder, "ct", "%04d.dcm" % n), write_like_original=False)
    intra_oral_sets(os.path.join(folder, "cr"), "cr", 60, 768, 1024, 0, 15)
    ds = dataset(PX, generate_uid(), generate_uid(), "PX", "PANO")
    grey(ds, 1400, 2900)
    ds.PixelData = image(1400, 2900, 3)
    ds.save_as(os.path.join(folder, "pano", "pano.dcm"), write_like_original=False)
    size = 1024
    frames = max(1, MULTIFRAME_MB * 1048576 // (size * size * 2))
    ds = dataset(XA, generate_uid(), generate_uid(), "XA", "XA")
    ds.ImageType, ds.NumberOfFrames = ["ORIGINAL", "PRIMARY"], frames
    grey(ds, size, size)
    ds.PixelData = image(size, size, 5, frames)
    ds.save_as(os.path.join(folder, "multiframe", "multiframe.dcm"), write_like_original=False)
    # Images a device's own software exported, for the shared folder: two patients' intra-oral sets.
    intra_oral_sets(os.path.join(folder, "shared"), "drop", 40, 480, 640, 100, 20)
    return sum(len(files) for _, _, files in os.walk(folder))


# The peers and the sides.

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d" % port)


def stop(proc, sig=signal.SIGTERM, timeout=20):
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class S3rver:
    """An empty s3rver with the bucket dicom-test, and what it has stored."""

    def __init__(self, folder):
        self.folder = folder
        self.data = os.path.join(folder, "store")
        os.makedirs(self.data)
        self.log = open(os.path.join(folder, "s3rver.log"), "w+")
        self.proc = subprocess.Popen([S3RVER, "-d", self.data, "-a", "127.0.0.1", "-p", "0", "--no-vhost-buckets",
                                      "--configure-bucket", "dicom-test", "--silent"], stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.endpoint = None
        for _ in range(200):
            self.log.seek(0)
            text = self.log.read()
            if "listening on 127.0.0.1:" in text:
                port = text.split("listening on 127.0.0.1:")[1].split()[0].strip().rstrip(".")
                self.endpoint = "http://127.0.0.1:%d" % int("".join(c for c in port if c.isdigit()))
                break
            time.sleep(0.1)
        if not self.endpoint:
            raise RuntimeError("s3rver did not start: " + text)

    def stored(self):
        """Each stored object's size, by its file."""
        sizes = {}
        for folder, _, files in os.walk(os.path.join(self.data, "dicom-test")):
            for name in files:
                if name.endswith(STORED_SUFFIX):
                    path = os.path.join(folder, name)
                    # An object is stored once s3rver wrote its metadata beside it.
                    if os.path.exists(path[:-len(STORED_SUFFIX)] + "._S3rver_metadata.json"):
                        sizes[path] = os.path.getsize(path)
        return sizes

    def stop(self):
        stop(self.proc)
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Watch:
    """Polls the store until it holds count objects: the time each was first seen, the time of the
    first object of at least big bytes."""

    def __init__(self, store, count, big):
        self.store, self.count, self.big = store, count, big
        self.all_stored = self.big_stored = None
        self.seen = 0

    def run(self, start, deadline):
        while time.monotonic() < deadline:
            sizes = self.store.stored()
            now = time.monotonic() - start
            self.seen = len(sizes)
            if self.big_stored is None and any(size >= self.big for size in sizes.values()):
                self.big_stored = now
            if len(sizes) >= self.count:
                self.all_stored = now
                return
            time.sleep(0.1)


def send(port, aet, folder, ended, key, start):
    subprocess.run(["storescu", "-aec", aet, "+sd", "127.0.0.1", str(port), folder], env=DCMTK, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ended[key] = time.monotonic() - start


def devices(port, aet, objects, start):
    """Starts the four devices; their threads and the end time of each (filled as they end)."""
    ended = {}
    threads = [threading.Thread(target=send, args=(port, aet, os.path.join(objects, d), ended, d, start))
               for d in ("ct", "cr", "pano", "multiframe")]
    for t in threads:
        t.start()
    return threads, ended


def drop(objects, shared):
    """The dropped files, each whole before its name appears in the shared folder."""
    for name in sorted(os.listdir(os.path.join(objects, "shared"))):
        part = os.path.join(shared, "." + name + ".part")
        shutil.copyfile(os.path.join(objects, "shared", name), part)
        os.rename(part, os.path.join(shared, name))


def peak_rss(pid):
    """The process's peak resident size in bytes."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def ours(work, objects, count, big, build):
    """Ours with the build's main job: the time until all were stored, the multi-frame object's time
    from its last byte until stored, its last byte's time and the host's peak resident size."""
    store = S3rver(os.path.join(work, "s3-ours"))
    run = os.path.join(work, "run")
    port = free_port()
    env = dict(os.environ, STRANDEL_STORE_KEY_ID="S3RVER", STRANDEL_STORE_SECRET="S3RVER",
               LD_LIBRARY_PATH=os.path.join(build, "lib"))
    err = open(os.path.join(work, "job.err"), "w")
    job = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "scripts", "main_job.py"), build, "--run-folder", run,
                            "--port", str(port), "--store", "s3", "--endpoint", store.endpoint, "--bucket",
                            "dicom-test"], stdout=subprocess.PIPE, stderr=err, text=True, env=env)
    host = None
    try:
        for line in job.stdout:
            if line.startswith("Work-server fake: "):
                host = int(line.split(", host process ")[1])
            if line.startswith("Stop with Ctrl-C"):
                break
        else:
            raise RuntimeError("the main job did not start: " + open(os.path.join(work, "job.err")).read()[-2000:])
        threading.Thread(target=lambda: [None for _ in job.stdout], daemon=True).start()
        wait_port(port)
        watch = Watch(store, count, big)
        start = time.monotonic()
        threads, ended = devices(port, "STORAGE_AE", objects, start)
        drop(objects, os.path.join(run, "shared"))
        watch.run(start, start + 600)
        for t in threads:
            t.join()
        if watch.all_stored is None:
            raise RuntimeError("ours stored %d of %d objects in 600 s" % (watch.seen, count))
        return watch.all_stored, watch.big_stored - ended["multiframe"], ended["multiframe"], peak_rss(host)
    finally:
        stop(job)
        err.close()
        store.stop()
        shutil.rmtree(run, ignore_errors=True)


def peer(work, objects, count):
    store = S3rver(os.path.join(work, "s3-peer"))
    received = os.path.join(work, "peer-in")
    os.makedirs(os.path.join(received, "shared"))
    port = free_port()
    scp = subprocess.Popen(["storescp", "--fork", "-aet", "STORESCP", "+xa", "+uf", "-fe", ".dcm", "-od", received,
                            str(port)], env=DCMTK, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(port)
        start = time.monotonic()
        threads, _ = devices(port, "STORESCP", objects, start)
        drop(objects, os.path.join(received, "shared"))
        for t in threads:
            t.join()
        subprocess.run([AWS_CLI, "--endpoint-url", store.endpoint, "s3", "cp", "--recursive", "--only-show-errors",
                        received, "s3://dicom-test/peer/"], env=AWS, check=True)
        took = time.monotonic() - start
        stored = len(store.stored())
        if stored != count:
            raise RuntimeError("the peer stored %d of %d objects" % (stored, count))
        return took
    finally:
        stop(scp)
        store.stop()
        shutil.rmtree(received, ignore_errors=True)


def main():
    for tool in ("storescu", "storescp", AWS_CLI):
        if not shutil.which(tool):
            print("SKIP: %s missing" % tool)
            return 77
    if not os.path.exists(S3RVER):
        print("SKIP: s3rver missing (bash scripts/setup installs it)")
        return 77
    work = tempfile.mkdtemp(prefix="busy-morning-")
    try:
        objects = os.path.join(work, "objects")
        count = write_objects(objects)
        largest = os.path.getsize(os.path.join(objects, "multiframe", "multiframe.dcm"))
        # The compressed multi-frame object is the only one of this size in the store.
        big = largest // 8
        cores = len(os.sched_getaffinity(0))
        print("busy morning: %d objects (%.0f MB), the multi-frame %.0f MB; %d cores" % (
            count, sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(objects) for f in fs) / 1048576,
            largest / 1048576, cores))
        builds = [("ours", BUILD)] + ([("baseline", BASELINE)] if BASELINE else [])
        results = {name: [] for name, _ in builds}
        peers = []
        for r in range(1, ROUNDS + 1):
            t_peer = peer(work, objects, count)
            peers.append(t_peer)
            print("round %d: peer (storescp + aws s3 cp) %6.1f s" % (r, t_peer), flush=True)
            for name, build in builds:
                took, after, last, rss = ours(work, objects, count, big, build)
                results[name].append((took, after))
                print("round %d: %-8s %6.1f s  ratio to the peer %.2f (goal <= 1.1); multi-frame: last byte at %.1f s, "
                      "stored %.1f s later; host's peak RSS %.0f MB (%.2f x the multi-frame)" % (
                          r, name, took, took / t_peer, last, after, rss / 1048576, rss / largest), flush=True)
        for name, _ in builds:
            best = min(t for t, _ in results[name])
            print("best: %-8s %6.1f s  peer %6.1f s  ratio %.2f; multi-frame last byte to stored: best %.1f s" % (
                name, best, min(peers), best / min(peers), min(a for _, a in results[name])))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
