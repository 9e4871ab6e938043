"""A large object going to S3 in parts over a slow line (s3rver behind tests/WebService/s3_fault_proxy.py,
which takes every request's body at a clinic uplink's pace), read as the upload list draws its row
(the host's snapshot texts):
  - while bytes move the row never says the upload stalls, even though a part takes longer than the
    stall limit, and its rate is the line's;
  - once the store stops taking bytes the row says so within the stall limit;
  - a quit on the stalled line, and one in the middle of a part on the slow line, end the host
    within 3 s (timed here);
  - the next start continues the upload: its bar starts where the store's parts put it (never at
    0 while the worker reaches the file), and its rate is the line's, not the parts stored before
    divided by the time of this run;
  - once the line is fast the object is stored once and no upload in parts is left open.
The library runs at a time scale of 3, so the stall limit is 20/3 s and a part of 5 MiB at the
line's rate takes about three times as long."""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, s3_store  # noqa: E402
from s3_line import PART, PROXY, big_object, part_puts, pending_uploads, proxy_log, set_rules, stored_objects  # noqa: E402

RATE = 300 * 1024
TIME_SCALE = 3
STALL_LIMIT = 20.0 / TIME_SCALE
QUIT_BOUND = 3.0
STALLED = "上传停滞"
PROGRESS = "上传中"
FINISHED = "完成"
# "上传中...42%，剩余时间:00:00:08 (13.9MB/s)"
PROGRESS_TEXT = re.compile(r"上传中\.\.\.\s*(\d+)%，剩余时间:([-\d:]+) \(([\d.,]+)(KB|MB)/s\)")
checks = Checks()
check = checks.check


def progress_of(texts):
    """(percent, time left text, rate in bytes a second) of the row's progress text, or None."""
    for text in texts:
        m = PROGRESS_TEXT.search(text)
        if m:
            rate = float(m.group(3).replace(",", "")) * (1024 if m.group(4) == "KB" else 1048576)
            return int(m.group(1)), m.group(2), rate
    return None


def stalled(texts):
    return any(STALLED in t for t in texts)


def quit_timed(job, what):
    asked = time.monotonic()
    try:
        job.host.quit()
    except Exception as e:  # noqa: BLE001 -- named in the failure
        check(False, "%s: the host answers the quit and ends: %r" % (what, e))
    ended = time.monotonic() - asked
    check(job.host.proc.poll() is not None and ended < QUIT_BOUND, "%s: the host ended %.1f s after the quit" % (what, ended))
    print("%s: the host ended %.1f s after the quit" % (what, ended))


def start(run, port):
    return HostedMainJob(run, port, store=s3_store(PROXY), time_scale=str(TIME_SCALE))


with tempfile.TemporaryDirectory() as scratch:
    path = os.path.join(scratch, "slow.dcm")
    size = big_object(path, "Slow^Line", frames=24)
    parts = -(-size // PART)
    set_rules(RATE)
    run, port = os.path.join(scratch, "run"), free_port()
    known = stored_objects()

    job = start(run, port)
    try:
        out = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port), path], env=DCMTK,
                             capture_output=True, text=True)
        check(out.returncode == 0, "storescu: %s" % out.stderr[-500:])
        check(wait_for(lambda: 1 in part_puts(proxy_log()), timeout=120), "the upload reached its first part")
        # Two parts on the slow line, each longer than the stall limit: the row keeps moving.
        seen_stalled, rates, percents = [], [], []
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and 3 not in part_puts(proxy_log()):
            texts = job.drawn_texts()
            if stalled(texts):
                seen_stalled.append([t for t in texts if STALLED in t][0])
            shown = progress_of(texts)
            if shown:
                percents.append(shown[0])
                if shown[1] != "--:--:--":
                    rates.append(shown[2])
            time.sleep(0.2)
        check(3 in part_puts(proxy_log()), "the upload reached its third part")
        check(not seen_stalled, "no stall is said while bytes move on the slow line: %r" % seen_stalled[:3])
        check(percents and max(percents) > min(percents), "the bar moves inside a part: %r" % sorted(set(percents)))
        late = rates[len(rates) // 2:]
        check(late and all(0.5 * RATE < r < 1.5 * RATE for r in late),
              "the rate shown is the line's (%d B/s): %r" % (RATE, sorted(set(int(r) for r in late))[:10]))
        print("slow line: rates shown %r" % sorted(set(int(r) for r in late))[:5])

        # The store stops taking bytes: every part from now on is read and never answered.
        set_rules(RATE, {"id": "stall", "method": "PUT", "path": "partNumber=", "action": "stall", "seconds": 600,
                         "times": 10 ** 6})
        check(wait_for(lambda: any(line.endswith("rule=stall") for line in proxy_log()), timeout=120),
              "the upload reached a part the store holds")
        held = time.monotonic()
        # What the system's buffers took of the held part still drains at the line's rate first:
        # at most a part's body.
        check(job.wait_drawn(stalled, timeout=STALL_LIMIT + PART / RATE + 10) is not None,
              "the row says the upload stalls once bytes stop: %r" % getattr(job, "last_drawn", None))
        print("stalled line: said %.1f s after the part was held" % (time.monotonic() - held))
        kept_before = max(part_puts([line for line in proxy_log() if " pass" in line]), default=0)
        quit_timed(job, "quit on a stalled line")
    finally:
        job.stop()

    # The next start continues on the slow line: the bar starts at the parts the store keeps.
    set_rules(RATE)
    job = start(run, port)
    try:
        kept_share = 100 * min(size, max(kept_before - 1, 0) * PART) // size
        # The first frame that shows the upload's progress already stands at the kept parts: the
        # row counts them from the job's record, before the worker is at the file.
        first = job.wait_drawn(lambda texts: progress_of(texts) is not None, timeout=60)
        check(first is not None and progress_of(first)[0] >= kept_share,
              "the continued upload's bar starts at the kept parts (%d%%): %r" % (kept_share, first))
        # The rate once it has been told for a while (its first second may hold what the system's
        # buffers took at once).
        known = job.wait_drawn(lambda texts: (progress_of(texts) or (0, "--:--:--"))[1] != "--:--:--", timeout=60)
        time.sleep(6)
        rate = (progress_of(job.drawn_texts()) or (0, "", None))[2] if known else None
        check(rate is not None and 0.5 * RATE < rate < 1.5 * RATE,
              "the continued upload's rate is the line's (%d B/s), not the kept parts': %r" % (RATE, job.drawn_texts()))
        print("continued: bar from %r, rate %r" % (first and progress_of(first), rate))
        mark = len(proxy_log())
        check(wait_for(lambda: any(" pass" in line and "partNumber=" in line for line in proxy_log()[mark:]), timeout=60),
              "the continued upload sends a part")
        time.sleep(2)  # in the middle of that part
        quit_timed(job, "quit on a slow line")
    finally:
        job.stop()

    # A fast line: the object is stored once, no upload in parts left open.
    set_rules(64 << 20)
    job = start(run, port)
    try:
        check(job.wait_drawn(lambda texts: any(FINISHED in t for t in texts), timeout=120) is not None,
              "the object is finished once the line is fast: %r" % getattr(job, "last_drawn", None))
        found = stored_objects()
        new = {key: s for key, s in found.items() if key not in known}
        check(len(new) == 1, "one new object in the bucket: %r" % new)
        check(wait_for(lambda: pending_uploads() == 0, timeout=10), "no upload in parts left open on the store")
    finally:
        job.stop()

checks.finish("a slow line read as drawn: moving, stalled, quit and continued")
