"""A store that refuses every upload for three minutes and then answers again (s3rver behind
tests/WebService/s3_fault_proxy.py, every PUT answered 503 SlowDown), through the host in real
time, its rows read as the list draws them:
  - the study's failure is shown and told to the host, and while the study waits failed its row
    says that it will try again and when; the store is asked at its pace meanwhile (a few refused
    PUTs a minute once the spell has lasted);
  - the store comes back while the study waits failed: the study is stored within a minute, and by
    the time its row named;
  - the row then reads finished and the host is told the study completed after the failure it
    was told;
  - every object is read back from the bucket, its pixel data byte for byte."""
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, job_record, row_texts, s3_store  # noqa: E402
from s3_line import PROXY, proxy_log, set_rules, small_study, stored_objects, stored_pixels  # noqa: E402

LINE = 64 << 20
SPELL = 180.0
# From the store's first good answer to the study stored.
BACK_WITHIN = 60.0
# The refused PUTs of the spell's last minute: the store's pace (a pause of up to half a minute
# between its turns) allows two or three.
LAST_MINUTE_PUTS = 6
FAILED = "上传文件错误"
FINISHED = "完成"
NEXT_TRY = re.compile(r"(\d{2}):(\d{2}):(\d{2})\s*重试")
PATIENT = "Back"
checks = Checks()
check = checks.check


def next_try(texts):
    """The time a failed row says it tries again at, as seconds since the epoch; None when it
    names none."""
    found = NEXT_TRY.search("".join(texts))
    if not found:
        return None
    now = datetime.datetime.now()
    at = now.replace(hour=int(found.group(1)), minute=int(found.group(2)), second=int(found.group(3)), microsecond=0)
    if at < now - datetime.timedelta(hours=12):
        at += datetime.timedelta(days=1)
    return at.timestamp()


def refused_puts(since):
    return [line for line in proxy_log()[since:] if line.startswith("PUT ") and line.endswith("rule=busy")]


def host_messages(job):
    return [json.loads(item["text"]) for item in job.host.callbacks]


with tempfile.TemporaryDirectory() as scratch:
    run = os.path.join(scratch, "run")
    pixels = small_study(os.path.join(scratch, "study"), "Refused^" + PATIENT, 3, size=64 << 10)
    known = stored_objects()
    set_rules(LINE, {"id": "busy", "method": "PUT", "action": "status", "status": 503, "code": "SlowDown",
                     "times": 10 ** 6})
    job = HostedMainJob(run, free_port(), store=s3_store(PROXY), time_scale="1")
    try:
        out = subprocess.run(["storescu", "-xy", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(job.port),
                              os.path.join(scratch, "study")], env=DCMTK, capture_output=True, text=True)
        check(out.returncode == 0, "storescu: %s" % out.stderr[-500:])
        check(wait_for(lambda: refused_puts(0), timeout=120), "the upload reached the refusing store")
        began = time.monotonic()
        # The rows through the spell: the times a failed row named for its next try.
        named, failed_rows, minute_mark = [], 0, None
        while time.monotonic() - began < SPELL:
            if minute_mark is None and time.monotonic() - began >= SPELL - 60:
                minute_mark = len(refused_puts(0))
            texts = row_texts(job.drawn_texts(), PATIENT)
            if any(FAILED in t for t in texts):
                failed_rows += 1
                at = next_try(texts)
                if at is not None:
                    named.append(at)
            time.sleep(0.5)
        last_minute = len(refused_puts(0)) - minute_mark
        print("%d refused PUTs in the spell, %d in its last minute; failure drawn %d times, a next try named %d times"
              % (len(refused_puts(0)), last_minute, failed_rows, len(named)))
        check(named, "the failed row says when it tries again")
        check(last_minute <= LAST_MINUTE_PUTS, "the store is asked at its pace: %d refused PUTs in the spell's last "
              "minute, at most %d" % (last_minute, LAST_MINUTE_PUTS))
        # The store comes back as soon as the study failed anew (its record says so): the worst
        # moment for a study that waits out a pause before its next try.
        state = lambda: job_record(run, "Refused" + PATIENT)[1]  # noqa: E731
        check(wait_for(lambda: state() != -1, timeout=300) and wait_for(lambda: state() == -1, timeout=120),
              "the study is tried again and fails anew: %r" % (job_record(run, "Refused" + PATIENT),))
        shown = next_try(row_texts(job.drawn_texts(), PATIENT))
        set_rules(LINE)
        back = time.monotonic()
        back_wall = time.time()
        stored = wait_for(lambda: len([k for k in stored_objects() if k not in known]) >= len(pixels),
                          timeout=BACK_WITHIN + 60)
        took = time.monotonic() - back
        print("the store is back: the study stored after %.1f s (its row named %s)"
              % (took, time.strftime("%H:%M:%S", time.localtime(shown)) if shown else None))
        check(stored and took <= BACK_WITHIN, "stored within %.0f s of the store's return: %.1f s" % (BACK_WITHIN, took))
        check(shown is None or back_wall + took <= max(shown, back_wall) + 15,
              "stored by the time the row named: %.1f s after the return, named %.1f s after it"
              % (took, (shown or back_wall) - back_wall))
        check(wait_for(lambda: any(FINISHED in t for t in row_texts(job.drawn_texts(), PATIENT)), timeout=60),
              "the row reads finished: %r" % row_texts(job.drawn_texts(), PATIENT))
        messages = host_messages(job)
        failures = [i for i, m in enumerate(messages) if m.get("command") == 326 and FAILED in m.get("message", "")]
        completed = [i for i, m in enumerate(messages) if m.get("command") == 326 and m.get("message") == FINISHED]
        check(failures, "the host was told the failure")
        check(failures and completed and completed[-1] > failures[-1],
              "the host is told the study completed after its failure: %r" % [m for m in messages if m.get("command") == 326][-4:])
        new = [key for key in stored_objects() if key not in known]
        kept = stored_pixels(new)
        check(sorted(p for _, p in kept) == sorted(pixels),
              "each object once in the bucket, its pixel data byte for byte: %d keys for %d objects" % (len(new), len(pixels)))
    finally:
        set_rules(LINE)
        job.stop()

checks.finish("a store back after three minutes of refusals is used within a minute")
