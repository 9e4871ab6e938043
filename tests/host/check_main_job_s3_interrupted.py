"""Large objects going to S3 in parts (s3rver behind tests/WebService/s3_fault_proxy.py, which
takes the upload at a slow line's pace) are interrupted in the middle, and the upload list's row is
read as the window shows it (the host's snapshot texts), not from the job's fields:
  - the store refuses one part: the row shows the failure in red with its reason; once the store
    takes parts again the retry shows progress, not the failure, and finishes with the missing
    parts only;
  - the store takes a part and holds the connection without an answer: the row says the upload
    stalls, and shows progress again when the stall is over;
  - the host is told to quit during the upload: it answers and ends within a bound on a hang, and
    the next start (same run folder) finishes the object with the missing parts only;
  - a gateway before the store answers every request with an outage: the row shows the failure in
    red; once the store answers again the object is stored and no upload in parts is left open on the store.
Each case sends one multi-frame object (written with pydicom) to the list's Storage SCP; the
object reaches the bucket once and no upload is left pending."""
import os
import subprocess
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, s3_store  # noqa: E402
import s3_line  # noqa: E402
from s3_line import PART, PROXY, part_puts, pending_uploads, proxy_log, stored_objects, wait_for_parts  # noqa: E402

# 1024 x 1024 bytes a frame: 64 MiB (a little more in the syntax the list stores it in, random
# samples do not shrink) go up in parts of 5 MiB at 4 MiB a second on the proxy's line: long enough
# to be interrupted in the middle.
FRAMES = 64
RATE = 4 << 20
STALLED = "上传停滞"
PROGRESS = "上传中"
FINISHED = "完成"
FAILED = "上传文件错误"
# The reason the store client gives for a store that says it is too busy (S3's SlowDown).
BUSY = "存储繁忙"
checks = Checks()
check = checks.check


def big_object(path, name):
    return s3_line.big_object(path, name, FRAMES)


def send(port, path):
    out = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port), path], env=DCMTK,
                         capture_output=True, text=True)
    check(out.returncode == 0, "storescu %s: %s" % (os.path.basename(path), out.stderr[-500:]))


def set_rules(*faults):
    """The proxy's rules: the faults first, then the slow line for everything else."""
    s3_line.set_rules(RATE, *faults)


def row_says(*words):
    return lambda texts: any(all(w in t for w in words) for t in texts)


def finished_rows(count, noting=None, seen=None):
    """Whether count rows show their object finished; with noting, each text holding it that is
    drawn meanwhile is added to seen."""
    def finished(texts):
        if noting:
            seen.extend(t for t in texts if noting in t)
        return sum(FINISHED in t for t in texts) == count
    return finished


def red_row_says(picture, *words):
    """Whether a text holding the words is drawn, and drawn red (the pixels of the window's picture
    at its place, saved from the same frame)."""
    def red(texts):
        for text in texts:
            if all(w in text for w in words):
                with Image.open(picture) as image:
                    place = image.convert("RGB").crop((text.x, text.y, text.x + 300, text.y + 24))
                    if sum(1 for r, g, b in place.getdata() if r > 200 and g < 80 and b < 80) > 20:
                        return True
        return False
    return red


def shown(job):
    return getattr(job, "last_drawn", None)


def check_stored_once(known, what):
    """The case's one new object is in the bucket and no upload in parts is left open; the new
    object's size (the list may store an object in another transfer syntax than it was sent in)."""
    found = stored_objects()
    new = {key: size for key, size in found.items() if key not in known}
    check(len(new) == 1 and len(found) == len(known) + 1, "%s: one new object in the bucket: %r" % (what, new))
    check(wait_for(lambda: pending_uploads() == 0, timeout=10),
          "%s: no upload in parts left open on the store: %d" % (what, pending_uploads()))
    known.update(found)
    return max(new.values(), default=0)


def check_missing_parts_only(before, after, size, what):
    """Parts go up one after another: a part started before the interruption is one the store
    took unless it was the last one started. The continuation sends each part from there on once,
    and none of the parts before it (counted as the proxy passed them to the store: a refusal the
    proxy answered just before its rule was lifted sent nothing)."""
    total = -(-size // PART)
    last = max(part_puts(before), default=0)
    again = part_puts(line for line in after if " pass" in line)
    check(0 < last < total and all(again.count(p) == 1 for p in range(last + 1, total + 1)) and
          again.count(last) <= 1 and not [p for p in again if p < last],
          "%s: only the missing parts are sent (%d parts; %d the last one sent before; sent after: %r)"
          % (what, total, last, again))


with tempfile.TemporaryDirectory() as scratch:
    objects = {name: os.path.join(scratch, name + ".dcm") for name in ("refused", "stalled", "quit", "outage")}
    for name, path in objects.items():
        big_object(path, name.capitalize() + "^Parts")
    set_rules()
    known = {}

    run, port = os.path.join(scratch, "run"), free_port()
    job = HostedMainJob(run, port, store=s3_store(PROXY))
    try:
        # One part is refused by the store (its error document names the reason) until it is back.
        set_rules({"id": "refused-part5", "method": "PUT", "path": "partNumber=5&", "action": "status", "status": 503,
                   "code": "SlowDown", "times": 10 ** 6})
        started = time.monotonic()
        send(port, objects["refused"])
        picture = os.path.join(scratch, "window.png")
        failed = job.wait_drawn(red_row_says(picture, FAILED, BUSY), timeout=180, path=picture)
        check(failed is not None, "refused part: the row shows the failure and its reason in red: %r" % shown(job))
        before = proxy_log()
        set_rules()
        moving = job.wait_drawn(row_says(PROGRESS), timeout=180)
        check(moving is not None and not row_says(BUSY)(moving),
              "refused part: the retry shows progress, not the failure: %r" % shown(job))
        # Once bytes move, the failure is over: it is not drawn again on the way to the end.
        again_failed = []
        check(job.wait_drawn(finished_rows(1, noting=BUSY, seen=again_failed), timeout=180) is not None,
              "refused part: the row shows the object finished: %r" % shown(job))
        check(not again_failed, "refused part: the failure is not drawn after bytes moved: %r" % again_failed[:1])
        size = check_stored_once(known, "refused part")
        check_missing_parts_only(before, proxy_log()[len(before):], size, "refused part")
        print("refused part: %.0f s" % (time.monotonic() - started))

        # The store takes a part's bytes and then holds the connection without an answer, once.
        started = time.monotonic()
        set_rules({"id": "stalled-part4", "method": "PUT", "path": "partNumber=4&", "action": "stall",
                   "seconds": 60, "times": 1})
        send(port, objects["stalled"])
        check(wait_for(lambda: any(line.endswith("rule=stalled-part4") for line in proxy_log()), timeout=180),
              "stalled store: the upload reached the stalling part")
        check(job.wait_drawn(row_says(STALLED), timeout=40) is not None,
              "stalled store: the row says the upload stalls: %r" % shown(job))
        check(job.wait_drawn(row_says(PROGRESS), timeout=120) is not None,
              "stalled store: the row shows progress again once the store answers: %r" % shown(job))
        check(job.wait_drawn(finished_rows(2), timeout=180) is not None,
              "stalled store: the row shows the object finished: %r" % shown(job))
        check_stored_once(known, "stalled store")
        print("stalled store: %.0f s" % (time.monotonic() - started))

        # A gateway before the store answers everything with an outage, from the middle of an upload on.
        started = time.monotonic()
        mark = len(proxy_log())
        send(port, objects["outage"])
        wait_for_parts(mark, 4, "outage", check)
        set_rules({"id": "gateway-outage", "action": "status", "status": 503, "bare": True, "times": 10 ** 6})
        check(job.wait_drawn(red_row_says(picture, FAILED), timeout=180, path=picture) is not None,
              "outage: the row shows the failure in red: %r" % shown(job))
        set_rules()
        check(job.wait_drawn(finished_rows(3), timeout=240) is not None,
              "outage: the row shows the object finished once the store answers: %r" % shown(job))
        check_stored_once(known, "outage")
        print("outage: %.0f s" % (time.monotonic() - started))
    finally:
        job.stop()

    # A quit in the middle of an upload, and a second start of the host on the same run folder.
    started = time.monotonic()
    quit_run = os.path.join(scratch, "quit-run")
    job = HostedMainJob(quit_run, port, store=s3_store(PROXY))
    before = []
    try:
        mark = len(proxy_log())
        send(port, objects["quit"])
        wait_for_parts(mark, 4, "quit", check)
        asked = time.monotonic()
        try:
            job.host.quit()
        except Exception as e:  # noqa: BLE001 -- named in the failure
            check(False, "quit: the host answers the quit and ends: %r" % e)
        ended = time.monotonic() - asked
        check(job.host.proc.poll() is not None and ended < 3, "quit: the host ended %.1f s after the quit" % ended)
        print("quit: the host ended %.1f s after the quit" % ended)
        # The part the quit cut off is logged once the proxy has read what came of it.
        logged = len(proxy_log())
        wait_for(lambda: len(proxy_log()) > logged, timeout=10)
        before = proxy_log()[mark:]
    finally:
        job.stop()
    mark = len(proxy_log())
    again = HostedMainJob(quit_run, port, store=s3_store(PROXY))
    try:
        check(again.wait_drawn(finished_rows(1), timeout=240) is not None,
              "quit: the next start finishes the object: %r" % shown(again))
        size = check_stored_once(known, "quit")
        check_missing_parts_only(before, proxy_log()[mark:], size, "quit")
    finally:
        again.stop()
    print("quit and restart: %.0f s" % (time.monotonic() - started))

checks.finish("interrupted uploads in parts read as drawn")
