"""What a store's refusals leave behind and how the list names them: the main job's set-up with its
S3 store (s3rver behind tests/WebService/s3_fault_proxy.py), the check as its host.
  - keys that may write but not list the uploads begun: 20 encapsulated objects of 5 MiB (each sent
    in parts) are stored while every listing of a stored object's uploads is refused with 403
    AccessDenied. No listing is left waiting in partaborts.ini, the log names the right the keys
    lack at level 2, and after a restart of the host (the reload reads the file back) nothing asks
    for a listing again;
  - a busy store: every PUT of a small object is refused with 503 SlowDown. The row names the
    store's refusal, not the clinic's network, and the object is stored once the store takes it.
Each object in the bucket is compared with the one sent, pixel data byte for byte."""
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, log_lines, s3_store  # noqa: E402
from s3_line import PROXY, proxy_log, set_rules, small_study, stored_objects, stored_pixels  # noqa: E402

OBJECTS = 20
LINE = 64 << 20
RIGHT = "s3:ListBucketMultipartUploads"
FAILED = "上传文件错误"
BUSY = "存储繁忙"
NETWORK = "网络"
# s3rver has no abort (it answers 405): the proxy answers the aborts as S3 does.
ABORTS = {"id": "abort", "method": "DELETE", "path": "uploadId=", "action": "status", "status": 204, "bare": True,
          "times": 10 ** 9}
LISTING_DENIED = {"id": "listing-denied", "method": "GET", "path": "uploads=", "action": "status", "status": 403,
                  "code": "AccessDenied", "times": 10 ** 9}
SLOW_DOWN = {"id": "slow-down", "method": "PUT", "action": "status", "status": 503, "code": "SlowDown",
             "times": 10 ** 9}
checks = Checks()
check = checks.check


def send(port, folder):
    out = subprocess.run(["storescu", "-xy", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder], env=DCMTK,
                         capture_output=True, text=True)
    check(out.returncode == 0, "storescu: %s" % out.stderr[-500:])


def check_in_bucket(known, sent, patient, what):
    """Each object sent is in the bucket once, its pixel data byte for byte (the list stores it under
    the UIDs it derives: the patient tells it)."""
    new = [key for key in stored_objects() if key not in known]
    found = [pixels for name, pixels in stored_pixels(new) if name == patient]
    check(len(found) == len(sent) and sorted(found) == sorted(sent),
          "%s: each object once in the bucket, with the pixel data sent: %d of %d" % (what, len(found), len(sent)))
    known.update(stored_objects())


def waiting_listings(run):
    """The listings partaborts.ini keeps waiting, in every queue folder of the run."""
    count = 0
    for path in glob.glob(os.path.join(run, "**", "partaborts.ini"), recursive=True):
        with open(path, "rb") as f:
            data = f.read()
        text = data.decode("utf-16") if data.startswith(b"\xff\xfe") else data.decode("gb18030")
        section = None
        for line in text.splitlines():
            if line.startswith("["):
                section = line
            elif section == "[listings]" and "=" in line:
                count += 1
    return count


def finished(count):
    return lambda texts: sum("完成" in t for t in texts) >= count


with tempfile.TemporaryDirectory() as scratch:
    large, small = os.path.join(scratch, "large"), os.path.join(scratch, "small")
    sent_large = small_study(large, "Listing^Denied", OBJECTS, 5 << 20)
    sent_small = small_study(small, "Busy^Store", 1)
    known = stored_objects()
    run, port = os.path.join(scratch, "run"), free_port()

    set_rules(LINE, ABORTS, LISTING_DENIED)
    job = HostedMainJob(run, port, store=s3_store(PROXY))
    try:
        mark = len(proxy_log())
        send(port, large)
        check(job.wait_drawn(finished(1), timeout=600) is not None,
              "listings denied: the study is finished: %r" % getattr(job, "last_drawn", None))
        denied = sum(line.endswith("rule=listing-denied") for line in proxy_log()[mark:])
        check(denied >= OBJECTS, "listings denied: the store refused the listing of each stored object: %d" % denied)
        check(waiting_listings(run) == 0, "listings denied: none waits in partaborts.ini: %d" % waiting_listings(run))
        named = [line for line in log_lines(run) if line.startswith("2,") and RIGHT in line]
        check(len(named) == OBJECTS, "listings denied: a level-2 line names the right the keys lack for each: %d %r"
              % (len(named), named[:1]))
        check_in_bucket(known, sent_large, "Listing^Denied", "listings denied")
    finally:
        job.stop()

    # The host starts again on the same run folder: the reload reads partaborts.ini back.
    mark = len(proxy_log())
    job = HostedMainJob(run, port, store=s3_store(PROXY))
    try:
        # A busy store: every PUT refused with SlowDown, then taken.
        set_rules(LINE, ABORTS, LISTING_DENIED, SLOW_DOWN)
        send(port, small)
        failed = job.wait_drawn(lambda texts: any(FAILED in t for t in texts), timeout=120)
        shown = [t for t in failed or [] if FAILED in t]
        check(failed is not None and any(BUSY in t for t in shown) and not any(NETWORK in t for t in shown),
              "busy store: the row names the store's refusal, not the network: %r" % (shown or job.last_drawn))
        set_rules(LINE, ABORTS, LISTING_DENIED)
        check(job.wait_drawn(finished(2), timeout=180) is not None,
              "busy store: the object is finished once the store takes it: %r" % getattr(job, "last_drawn", None))
        check_in_bucket(known, sent_small, "Busy^Store", "busy store")
        asked = [line for line in proxy_log()[mark:] if "uploads=" in line and line.startswith("GET ")]
        check(not asked, "after the restart no listing is asked again: %r" % asked[:2])
        check(waiting_listings(run) == 0, "after the restart none waits in partaborts.ini: %d" % waiting_listings(run))
    finally:
        job.stop()

checks.finish("a store's refusals named for what they are, and no listing left waiting for keys that may not list")
