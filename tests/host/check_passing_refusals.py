"""Refusals the store gets over while it answers the study's other uploads (s3rver behind
tests/WebService/s3_fault_proxy.py), through the host, its rows read as the list draws them:
  - one object's upload answered 503 SlowDown five times in a row while the study's others are
    stored;
  - every second upload answered 503 SlowDown (a store shedding a burst);
each study completes, and neither its row nor the host ever calls it failed (the host hears no
failure of it); every object is read back from the bucket, its pixel data byte for byte.
The library runs at a time scale of 3."""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, row_texts, s3_store  # noqa: E402
from s3_line import PROXY, proxy_log, set_rules, small_study, stored_objects, stored_pixels  # noqa: E402

TIME_SCALE = 3
LINE = 64 << 20
OBJECTS = 12
FAILED = "上传文件错误"
FINISHED = "完成"
SLOW_DOWN = {"method": "PUT", "action": "status", "status": 503, "code": "SlowDown"}
checks = Checks()
check = checks.check


def host_failures(job, since):
    """The failures the host was told (326 with an error text) since its first since messages."""
    told = [json.loads(item["text"]) for item in job.host.callbacks[since:]]
    return [m.get("message", "") for m in told if m.get("command") == 326 and "错误" in m.get("message", "")]


def refused_study(job, scratch, name, rule):
    """Sends a study of OBJECTS objects while the rule refuses some of its uploads; reads its row
    until the study is finished."""
    known = stored_objects()
    patient = name.capitalize()
    pixels = small_study(os.path.join(scratch, name), "Refused^" + patient, OBJECTS, size=64 << 10)
    mark, told = len(proxy_log()), len(job.host.callbacks)
    set_rules(LINE, dict(rule, id=name))
    out = subprocess.run(["storescu", "-xy", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(job.port),
                          os.path.join(scratch, name)], env=DCMTK, capture_output=True, text=True)
    check(out.returncode == 0, "%s: storescu: %s" % (name, out.stderr[-500:]))
    failed, finished = [], False
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and not finished:
        texts = row_texts(job.drawn_texts(), patient)
        failed += [t for t in texts if FAILED in t]
        finished = any(FINISHED in t for t in texts)
        time.sleep(0.2)
    refused = [line for line in proxy_log()[mark:] if line.endswith("rule=" + name)]
    set_rules(LINE)
    print("%s: %d uploads refused, failure drawn %d times" % (name, len(refused), len(failed)))
    check(finished, "%s: the study is finished: %r" % (name, texts))
    check(refused, "%s: the store refused uploads of the study" % name)
    check(not failed, "%s: the row never names a failure: %r" % (name, failed[:2]))
    check(not host_failures(job, told), "%s: the host is told no failure: %r" % (name, host_failures(job, told)[:2]))
    new = [key for key in stored_objects() if key not in known]
    kept = stored_pixels(new)
    check(sorted(p for _, p in kept) == sorted(pixels) and all(n == "Refused^" + patient for n, _ in kept),
          "%s: each object once in the bucket, its pixel data byte for byte: %d keys for %d objects"
          % (name, len(new), len(pixels)))
    return refused


with tempfile.TemporaryDirectory() as scratch:
    set_rules(LINE)
    job = HostedMainJob(os.path.join(scratch, "run"), free_port(), store=s3_store(PROXY), time_scale=str(TIME_SCALE))
    try:
        refused = refused_study(job, scratch, "one", dict(SLOW_DOWN, sticky=True, times=5))
        check(len(refused) == 5 and len({line.split()[1] for line in refused}) == 1,
              "one: one object's upload refused five times: %r" % refused)
        refused_study(job, scratch, "alternate", dict(SLOW_DOWN, every=2, times=10 ** 6))
    finally:
        job.stop()

checks.finish("refusals the store got over while it answered the study: never called failed")
