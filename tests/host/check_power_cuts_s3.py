"""Power cuts during a large upload to S3 in parts: the main job (scripts/main_job.py, its store
s3rver behind tests/WebService/s3_fault_proxy.py, which takes the upload at a slow line's pace)
runs on a file system that keeps only what was flushed (flushed_disk.py). One large native object
is sent, and the power is cut (the host killed, the disk left as a strict disk would be):
- start_held_then_outage: first once the store has begun the upload in parts while its answer, the
  upload's id, is still on its way (the proxy holds it back), then while the parts of the next
  run's upload go up; in the third run a gateway before the store answers every request with an
  outage for a while;
- start_held_listing_refused: a smaller object, first while the store's answer to the upload's start
  is held back, then once the next run's upload is stored while the store refuses to list the
  uploads of its key (503 SlowDown), which it still refuses for a while after the restart;
- two_cuts_in_parts: with a CT study beside it, while the store refuses aborts for a while (503
  SlowDown): once the upload reached part 3, again once 3 more parts of the upload the next run
  continues went up, then once the job is over, before the store takes aborts again.
The object then in the bucket reads as the object sent (its data set, and its pixels decoded), and
no upload in parts is left open on the store, the one whose id never arrived included (s3rver has
no abort and no listing of uploads: the proxy answers the aborts as S3 does, and an upload whose
abort it answered counts as gone, and lists the uploads from s3rver's folder)."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from flushed_disk import FlushedDisk  # noqa: E402
from main_job import prepare  # noqa: E402
from main_job_run import DCMTK, MainJob, build, decoded, write_study  # noqa: E402
from s3_line import (BEFORE_FIRST_PART, BUCKET, BUCKET_NAME, PROXY, STORE_DIR, big_object, part_puts,  # noqa: E402
                     proxy_log, set_rules, stored_objects, wait_for_parts)

import botocore.exceptions  # noqa: E402

STORE = ["--store", "s3", "--endpoint", PROXY, "--bucket", BUCKET_NAME]
KEYS = {"STRANDEL_STORE_KEY_ID": "S3RVER", "STRANDEL_STORE_SECRET": "S3RVER"}
# 64 frames of 1024 x 1024 random bytes: 64 MiB (a little more in the syntax the list stores it
# in) in parts of 5 MiB at 4 MiB a second on the proxy's line.
FRAMES = 64
RATE = 4 << 20
CT_OBJECTS = 12
# s3rver has no abort (it answers 405): the proxy answers the aborts as S3 does.
ABORTS = {"id": "abort", "method": "DELETE", "path": "uploadId=", "action": "status", "status": 204, "bare": True,
          "times": 10 ** 9}
# A store in trouble: the aborts are refused for a while.
ABORTS_REFUSED = {"id": "abort-refused", "method": "DELETE", "path": "uploadId=", "action": "status", "status": 503,
                  "code": "SlowDown", "times": 10 ** 9}
# Nor does it list the uploads begun: the proxy does, from s3rver's folder.
LISTING = {"id": "uploads", "method": "GET", "path": "uploads=", "action": "uploads", "store": STORE_DIR,
           "times": 10 ** 9}
# A store in trouble: the uploads begun are not listed for a while.
LISTING_REFUSED = {"id": "listing-refused", "method": "GET", "path": "uploads=", "action": "status", "status": 503,
                   "code": "SlowDown", "times": 10 ** 9}
# The store begins the upload, but its answer does not come while the host runs.
START_HELD = {"id": "start-held", "method": "POST", "path": "uploads=", "action": "stall", "after": 0, "seconds": 600}
# 16 MiB in 4 parts: enough for an upload in parts where the case is not about the parts.
FEW_FRAMES = 16
checks = Checks()
check = checks.check


def store_rules(*faults):
    """The faults first, the aborts and listings answered, then the slow line."""
    set_rules(RATE, *faults, ABORTS, LISTING)


def open_uploads():
    """s3rver's folders of uploads begun and neither completed nor aborted (by the proxy)."""
    answered = (re.match(r"DELETE \S*[?&]uploadId=([^ &]+).* rule=abort$", text) for text in proxy_log())
    aborted = {m.group(1) for m in answered if m}
    return [os.path.basename(top) for top, _, files in os.walk(os.path.join(STORE_DIR, BUCKET_NAME))
            if "key" in files and os.path.basename(top) not in aborted]


def stored_keys():
    """The bucket's keys; none while s3rver does not answer (a completion that lists a part it never
    had ends its process)."""
    found = []
    try:
        for page in BUCKET.get_paginator("list_objects_v2").paginate(Bucket=BUCKET_NAME):
            found.extend(item["Key"] for item in page.get("Contents", []))
    except botocore.exceptions.EndpointConnectionError:
        return []
    return found


class Runs:
    """The job's runs on the disk, each but the last ended by a power cut."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.disk = FlushedDisk(scratch)
        self.run = os.path.join(self.disk.mount_point, "run")
        self.port = free_port()
        self.count = 0
        self.job = None
        prepare(build, os.path.join(self.disk.backing, "run"), "http://127.0.0.1:9", None)

    def start(self):
        self.disk.mount()
        self.count += 1
        self.job = MainJob(self.run, self.port, os.path.join(self.scratch, "run%d.err" % self.count), check,
                           options=STORE, env=KEYS)

    def cut(self, what):
        os.kill(self.job.host_pid, signal.SIGKILL)
        self.job.stop()
        self.disk.unmount(cut=True)
        print("power cut %d: %s" % (self.count, what), flush=True)

    def stop(self):
        self.job.stop()
        self.disk.unmount(cut=False)

    def idle(self, timeout):
        return wait_for(lambda: self.job.open_jobs() == 0, timeout=timeout)

    def release(self):
        """After the case, whatever state it ended in."""
        if self.job and self.job.proc.poll() is None:
            self.job.stop()
        self.disk.release()


def send(port, *paths):
    out = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port)] + list(paths), env=DCMTK,
                         capture_output=True, text=True)
    check(out.returncode == 0, "storescu: %s" % out.stderr[-500:])


def check_stored_as_sent(key, sent, scratch):
    """The bucket's object under key reads as the file sent: its data set and its pixels decoded."""
    stored = os.path.join(scratch, "stored.dcm")
    with open(stored, "wb") as f:
        f.write(BUCKET.get_object(Bucket=BUCKET_NAME, Key=key)["Body"].read())
    source = pydicom.dcmread(sent)
    try:
        got = pydicom.dcmread(stored, stop_before_pixels=True)
        said = [(str(got.get(k)), str(source.get(k))) for k in ("PatientName", "PatientID", "NumberOfFrames", "Rows")]
        check(all(a == b for a, b in said), "the stored object reads as the object sent: %r" % said)
    except Exception as e:  # noqa: BLE001 -- named in the failure
        check(False, "the stored object reads: %r" % e)
    pixels = decoded(stored)
    check(pixels is not None and np.array_equal(pixels, source.pixel_array),
          "the stored object decodes to the pixels sent")


def check_none_open(timeout=30, earlier=()):
    """No upload in parts open on the store but those open before the case (another case's)."""
    left = lambda: [upload for upload in open_uploads() if upload not in earlier]  # noqa: E731
    check(wait_for(lambda: not left(), timeout=timeout), "no upload in parts left open on the store: %r" % left())


def cut_start_held(runs, sent):
    """The first run: the object sent, cut once the store began its upload in parts while the
    store's answer, the upload's id, is held back."""
    # The proxy counts a rule's uses by its id, for as long as it runs: an id of the case's own.
    held = dict(START_HELD, id="start-held-" + os.path.basename(runs.scratch))
    store_rules(held)
    runs.start()
    send(runs.port, sent)
    # Before its start the list stores the object and compresses it whole: minutes of CPU.
    begun = wait_for(lambda: any(line.endswith("rule=" + held["id"]) for line in proxy_log()), timeout=BEFORE_FIRST_PART)
    check(begun and wait_for(open_uploads, timeout=30), "run 1: the store began the upload in parts")
    runs.cut("the store began the upload of run 1, its id not yet answered")


def start_held_then_outage(scratch):
    """Cut while the store's answer to the upload's start is held back, cut again 3 parts into the
    next run's upload, then an outage."""
    sent = os.path.join(scratch, "big.dcm")
    big_object(sent, "Cut^Parts", FRAMES)
    runs = Runs(scratch)
    try:
        cut_start_held(runs, sent)
        store_rules()
        runs.start()
        mark = len(proxy_log())
        wait_for_parts(mark, 3, "run %d" % runs.count, check)
        runs.cut("%d parts into the upload of run %d" % (len(part_puts(proxy_log()[mark:])), runs.count))
        runs.start()
        wait_for_parts(len(proxy_log()), 1, "run %d: the upload goes on" % runs.count, check)
        store_rules({"id": "gateway-outage", "action": "status", "status": 503, "bare": True, "times": 10 ** 6})
        check(wait_for(lambda: sum(line.endswith("rule=gateway-outage") for line in proxy_log()) >= 10, timeout=120),
              "run %d: the outage met the upload" % runs.count)
        time.sleep(5)
        store_rules()
        # The failed job is tried again by the list once its pause is over.
        check(wait_for(stored_keys, timeout=300) and runs.idle(60),
              "run %d: the job finishes once the store answers: %r" % (runs.count, runs.job.lines[-3:]))
        keys = stored_keys()
        check(len(keys) == 1, "one object in the bucket: %r" % keys)
        if keys:
            check_stored_as_sent(keys[0], sent, scratch)
        check_none_open()
        runs.stop()
    finally:
        runs.release()
    return runs.count - 1


def start_held_listing_refused(scratch):
    """Cut while the store's answer to the upload's start is held back; the next run's upload is
    stored while the store refuses to list the uploads of its key, cut once the job is over, and
    the store still refuses the listing after the restart until it was asked again. Once it lists
    them, the upload whose id never arrived is aborted."""
    sent = os.path.join(scratch, "big.dcm")
    big_object(sent, "Cut^Listing", FEW_FRAMES)
    known, earlier = set(stored_keys()), set(open_uploads())
    new = lambda: [key for key in stored_keys() if key not in known]  # noqa: E731
    refused = lambda mark: any(line.endswith("rule=listing-refused") for line in proxy_log()[mark:])  # noqa: E731
    runs = Runs(scratch)
    try:
        cut_start_held(runs, sent)
        store_rules(LISTING_REFUSED)
        mark = len(proxy_log())
        runs.start()
        check(wait_for(new, timeout=BEFORE_FIRST_PART) and runs.idle(60),
              "run %d: the object is stored: %r" % (runs.count, runs.job.lines[-3:]))
        check(refused(mark), "run %d: the store refused to list the uploads of the stored object" % runs.count)
        runs.cut("the object is stored, the store refuses to list its uploads")
        mark = len(proxy_log())
        runs.start()
        check(wait_for(lambda: refused(mark), timeout=60), "run %d: the listing is asked again" % runs.count)
        store_rules()
        keys = new()
        check(len(keys) == 1, "one object in the bucket: %r" % keys)
        if keys:
            check_stored_as_sent(keys[0], sent, scratch)
        check_none_open(timeout=120, earlier=earlier)
        runs.stop()
    finally:
        runs.release()
    return runs.count - 1


def two_cuts_in_parts(scratch):
    """The large object and a CT study sent at once to a store that refuses the aborts for a while
    (503 SlowDown); cut 3 parts into the upload, cut again 3 parts further into the upload the next
    run continues, then left to finish; cut once more when the job is over. Once the store takes
    aborts again, every upload begun is completed or aborted."""
    sent = os.path.join(scratch, "big.dcm")
    big_object(sent, "Cut^Twice", FRAMES)
    study = os.path.join(scratch, "ct")
    write_study(study, CT_OBJECTS)
    known, earlier = set(stored_keys()), set(open_uploads())
    store_rules(ABORTS_REFUSED)
    runs = Runs(scratch)
    first = len(proxy_log())
    try:
        runs.start()
        send(runs.port, sent)
        send(runs.port, *sorted(os.path.join(study, name) for name in os.listdir(study)))
        mark = first
        for what in ("the upload reached part 3", "3 more parts went up in the continued upload"):
            wait_for_parts(mark, 3, "run %d" % runs.count, check)
            runs.cut(what)
            mark = len(proxy_log())
            runs.start()
        new = lambda: [key for key in stored_keys() if key not in known]  # noqa: E731
        check(wait_for(lambda: len(new()) >= 1 + CT_OBJECTS, timeout=600) and runs.idle(60),
              "run %d: the object and the study are stored: %d of %d, %r" % (runs.count, len(new()), 1 + CT_OBJECTS,
                                                                              runs.job.lines[-3:]))
        log = proxy_log()[first:]
        check(any(line.endswith("rule=abort-refused") for line in log), "an abort was refused while the job went")
        puts = part_puts(log)
        begun = sum(line.startswith("POST ") and line.endswith("?uploads= pass rule=line") for line in log)
        print("%d part PUTs, %d of them resent; %d uploads begun" % (len(puts), len(puts) - len(set(puts)), begun),
              flush=True)
        runs.cut("the job is over, the store refuses aborts")
        store_rules()
        runs.start()
        sizes = {key: size for key, size in stored_objects().items() if key not in known}
        check(len(sizes) == 1 + CT_OBJECTS,
              "the object and the study's %d objects in the bucket: %r" % (CT_OBJECTS, sorted(sizes)))
        if sizes:
            check_stored_as_sent(max(sizes, key=sizes.get), sent, scratch)
        check_none_open(timeout=120, earlier=earlier)
        runs.stop()
    finally:
        runs.release()
    return runs.count - 1


CASES = (start_held_then_outage, start_held_listing_refused, two_cuts_in_parts)
cuts = 0
with tempfile.TemporaryDirectory() as scratch:
    for case in CASES:
        folder = os.path.join(scratch, case.__name__)
        os.makedirs(folder)
        print("case: %s" % case.__name__, flush=True)
        cuts += case(folder)

checks.finish("a large S3 upload through %d power cuts in %d cases, an outage, refused aborts and refused listings, is "
              "stored whole and leaves no upload open" % (cuts, len(CASES)))
