"""A large object of the main job going to S3 in parts over a slow uplink behind a deep buffer
(tests/host/buffering_line.py in front of s3rver: 2.5 MB taken at once, passed on at 100 KB/s), in
real time (the stall limit is its full 20 s). Each part's body is written while the buffer still
holds megabytes for the line, and the store answers only once they drained, longer than the stall
limit: the row, read as the upload list draws it, never says the upload stalls while the line
moves, and the object stored holds the pixels sent."""
import os
import subprocess
import sys
import tempfile
import time

import numpy
import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from buffering_line import BufferingLine  # noqa: E402
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, s3_store  # noqa: E402
from s3_line import BUCKET, BUCKET_NAME, S3, big_object, pending_uploads, stored_objects  # noqa: E402

RATE = 100 * 1024
BUFFER = 5 << 19
STALLED = "上传停滞"
FINISHED = "完成"
checks = Checks()
check = checks.check

with tempfile.TemporaryDirectory() as scratch:
    path = os.path.join(scratch, "buffered.dcm")
    size = big_object(path, "Buffered^Line", frames=7)
    line = BufferingLine(int(S3.rsplit(":", 1)[1]), RATE, BUFFER)
    known = stored_objects()
    job = HostedMainJob(os.path.join(scratch, "run"), free_port(), store=s3_store("http://127.0.0.1:%d" % line.port),
                        time_scale="1")
    try:
        out = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(job.port), path], env=DCMTK,
                             capture_output=True, text=True)
        check(out.returncode == 0, "storescu: %s" % out.stderr[-500:])
        seen_stalled, finished = [], False
        deadline = time.monotonic() + 2.5 * size / RATE + 60
        while time.monotonic() < deadline and not finished:
            texts = job.drawn_texts()
            seen_stalled += [t for t in texts if STALLED in t][:1]
            finished = any(FINISHED in t for t in texts)
            time.sleep(0.2)
        check(finished, "the object is finished on the slow line: %r" % getattr(job, "last_drawn", None))
        check(not seen_stalled, "no stall is said while the buffered line moves: %r" % seen_stalled[:3])
        new = {key: s for key, s in stored_objects().items() if key not in known}
        check(len(new) == 1, "one new object in the bucket: %r" % new)
        source = pydicom.dcmread(path)
        for key in new:
            # The list may keep the object in another syntax: its pixels decoded are what counts.
            kept, plain = os.path.join(scratch, "kept.dcm"), os.path.join(scratch, "plain.dcm")
            with open(kept, "wb") as f:
                f.write(BUCKET.get_object(Bucket=BUCKET_NAME, Key=key)["Body"].read())
            subprocess.run(["gdcmconv", "--raw", kept, plain], check=True, capture_output=True)
            stored = pydicom.dcmread(plain)
            check(numpy.array_equal(stored.pixel_array, source.pixel_array),
                  "the stored object holds the pixels sent (%s)" % key)
        check(wait_for(lambda: pending_uploads() == 0, timeout=10), "no upload in parts left open on the store")
    finally:
        job.stop()
        line.stop()

checks.finish("a slow line behind a deep buffer read as drawn: no stall at the part ends")
