"""A store that refuses every upload of a small object (s3rver behind tests/WebService/s3_fault_proxy.py,
every PUT answered 502 as a gateway in front of a store does, then 503 as a store under
maintenance does), read as the upload list draws its row every second:
  - the row shows the failure within the try window after the first refusal, and from then on never
    an upload under way (a share with a time left), until the store takes the object: a refused
    request's body is no progress;
  - the refused PUTs are bounded: the tries of a pass end with the try window, and the failed job
    then probes the store (one object, one try) at the pace the store's clients ask a busy store at,
    as in an outage;
  - the host is told the failure and its cause (what the main job's console prints);
  - once the store answers, the object is stored once, its bytes the ones sent.
The library runs at a time scale of 3: the try window is 20/3 s, the first probe comes after 1/3 s."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, s3_store  # noqa: E402
from s3_line import BUCKET, BUCKET_NAME, PROXY, proxy_log, set_rules, small_study, stored_objects  # noqa: E402

TIME_SCALE = 3
TRY_WINDOW = 20.0 / TIME_SCALE
# The first refusal is shown once the store client's own attempts of the first try are over (five,
# 7.5 s of pauses at time scale 1) and the list drew it.
SHOWN_BOUND = TRY_WINDOW + 7.5 / TIME_SCALE + 5
# Each refusing phase lasts this long: the first try, its window and the probes after it.
PHASE = 45.0
# The PUTs a phase may see: the window's tries and the probes, all at the store's pace, with room
# to spare. Refused bodies counted as progress keep the tries going without end (one PUT a second
# and more).
MOST_PUTS = 40
LINE = 64 << 20
FAILED = "上传文件错误"
UNDER_WAY = re.compile(r"上传中\.\.\.\s*\d+%，剩余时间:")
FINISHED = "完成"
checks = Checks()
check = checks.check


def small_object(path):
    """An encapsulated object of about 1 MiB of a new study, which goes up as it is in one PUT; its
    pixel data."""
    folder = os.path.join(os.path.dirname(path), "small")
    pixels = small_study(folder, "Refused^Store", 1)[0]
    os.rename(os.path.join(folder, "000.dcm"), path)
    return pixels


def object_puts(lines):
    return [line for line in lines if line.startswith("PUT ") and "partNumber=" not in line]


def refusing_phase(job, name, rule):
    """The store refuses every PUT by rule for PHASE seconds; the row is read every second."""
    mark = len(proxy_log())
    set_rules(LINE, dict(rule, id=name, method="PUT", times=10 ** 6))
    refused = wait_for(lambda: any(line.endswith("rule=" + name) for line in proxy_log()[mark:]), timeout=120)
    check(refused, "%s: the upload reached the refusing store" % name)
    first = time.monotonic()
    shown_at, under_way = None, []
    while time.monotonic() - first < PHASE:
        texts = job.drawn_texts()
        now = time.monotonic() - first
        failed = any(FAILED in t for t in texts)
        if failed and shown_at is None:
            shown_at = now
        if shown_at is not None or now > SHOWN_BOUND:
            under_way += ["%.1f s: %s" % (now, t) for t in texts if UNDER_WAY.search(t)]
        time.sleep(1)
    puts = object_puts(proxy_log()[mark:])
    # The host hears of it too (the main job's console prints what the list tells its host): the
    # failure and its cause, as the row shows them (a text already told is not told again).
    told = [m.get("message", "") for m in (json.loads(item["text"]) for item in job.host.callbacks)
            if m.get("command") == 326 and FAILED in m.get("message", "")]
    check(any("（" in text for text in told), "%s: the host was told the failure and its cause: %r" % (name, told[:2]))
    print("%s: failure shown after %r s, %d PUTs in %.0f s" % (name, shown_at, len(puts), PHASE))
    check(shown_at is not None and shown_at <= SHOWN_BOUND,
          "%s: the failure is shown within %.0f s of the first refusal: after %r s" % (name, SHOWN_BOUND, shown_at))
    check(not under_way, "%s: the row never reads as an upload under way while the store refuses: %r" % (name, under_way[:3]))
    check(len(puts) <= MOST_PUTS, "%s: at most %d refused PUTs in %.0f s: %d" % (name, MOST_PUTS, PHASE, len(puts)))


with tempfile.TemporaryDirectory() as scratch:
    path = os.path.join(scratch, "small.dcm")
    pixels = small_object(path)
    known = stored_objects()
    run, port = os.path.join(scratch, "run"), free_port()
    set_rules(LINE, {"id": "gateway", "method": "PUT", "action": "status", "status": 502, "bare": True,
                     "times": 10 ** 6})
    job = HostedMainJob(run, port, store=s3_store(PROXY), time_scale=str(TIME_SCALE))
    try:
        out = subprocess.run(["storescu", "-xy", "-aec", "STORAGE_AE", "127.0.0.1", str(port), path], env=DCMTK,
                             capture_output=True, text=True)
        check(out.returncode == 0, "storescu: %s" % out.stderr[-500:])
        refusing_phase(job, "gateway", {"action": "status", "status": 502, "bare": True})
        refusing_phase(job, "maintenance", {"action": "status", "status": 503, "code": "ServiceUnavailable"})
        # The store answers again: the list's next try stores the object.
        set_rules(LINE)
        check(job.wait_drawn(lambda texts: any(FINISHED in t for t in texts), timeout=120) is not None,
              "the object is finished once the store answers: %r" % getattr(job, "last_drawn", None))
        new = {key: size for key, size in stored_objects().items() if key not in known}
        check(len(new) == 1, "one new object in the bucket: %r" % new)
        for key in new:
            kept = os.path.join(scratch, "kept.dcm")
            with open(kept, "wb") as f:
                f.write(BUCKET.get_object(Bucket=BUCKET_NAME, Key=key)["Body"].read())
            stored = pydicom.dcmread(kept)
            # The list stores the object under the UIDs it derives: the patient and the pixels tell it.
            check(str(stored.PatientName) == "Refused^Store" and stored.PixelData == pixels,
                  "the stored object is the one sent, its pixel data byte for byte: %s, %d of %d bytes"
                  % (stored.PatientName, len(stored.PixelData), len(pixels)))
    finally:
        job.stop()

checks.finish("a store refusing every small upload read as drawn: failed, bounded, then stored")
