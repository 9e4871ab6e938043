"""An object of the main job going to s3rver in one PUT over a slow line (the fault proxy's throttle,
100 KB/s) while every second PUT is answered 503 once its body went through the line, read as the
upload list draws its row: within the pass the percentage never falls (the store client sends the
refused body again from its first byte), no time left of zero is shown while the store has not
taken the object, and the object is stored."""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, s3_store  # noqa: E402
from s3_line import PROXY, big_object, proxy_log, set_rules, stored_objects  # noqa: E402

RATE = 100 * 1024
TIME_SCALE = 3
PROGRESS_TEXT = re.compile(r"上传中\.\.\.\s*(\d+)%，剩余时间:([-\d:]+)")
FAILED = "上传文件错误"
FINISHED = "完成"
checks = Checks()
check = checks.check


def object_puts(lines):
    return [line for line in lines if line.startswith("PUT ") and "partNumber=" not in line]


with tempfile.TemporaryDirectory() as scratch:
    path = os.path.join(scratch, "refused.dcm")
    size = big_object(path, "Refused^Every^Second", frames=2)
    known = stored_objects()
    mark = len(proxy_log())
    set_rules(RATE, {"id": "every-second", "method": "PUT", "action": "status", "status": 503, "every": 2,
                     "rate": RATE, "times": 10 ** 6})
    run, port = os.path.join(scratch, "run"), free_port()
    job = HostedMainJob(run, port, store=s3_store(PROXY), time_scale=str(TIME_SCALE))
    try:
        out = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port), path], env=DCMTK,
                             capture_output=True, text=True)
        check(out.returncode == 0, "storescu: %s" % out.stderr[-500:])
        # Each reading of the row while it uploads, the pass's readings from the last failure shown.
        readings, fallen, zero_left, failures = [], [], [], []
        finished = False
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and not finished:
            texts = job.drawn_texts()
            finished = any(FINISHED in t for t in texts)
            if any(FAILED in t for t in texts):
                failures.append([t for t in texts if FAILED in t][0])
                readings = []  # the failed pass is over: a new one starts from what was stored
            for text in texts:
                m = PROGRESS_TEXT.search(text)
                if not m:
                    continue
                percent = int(m.group(1))
                if readings and percent < readings[-1][0]:
                    fallen.append("%s -> %s" % (readings[-1][1], text))
                if m.group(2) == "00:00:00" and percent < 100:
                    zero_left.append(text)
                readings.append((percent, text))
            time.sleep(0.2)
        puts = object_puts(proxy_log()[mark:])
        refused = [line for line in puts if line.endswith("rule=every-second")]
        print("%d PUTs, %d refused, failures shown: %d" % (len(puts), len(refused), len(failures)))
        check(finished, "the object is finished: %r" % getattr(job, "last_drawn", None))
        check(refused and len(puts) > len(refused), "a PUT was refused and one was taken: %r" % puts)
        check(not fallen, "the percentage never falls within a pass: %r" % fallen[:3])
        check(not zero_left, "no time left of zero while the store has not taken the object: %r" % zero_left[:3])
        new = {key: stored for key, stored in stored_objects().items() if key not in known}
        check(len(new) == 1, "one new object in the bucket: %r" % new)
    finally:
        job.stop()

checks.finish("every second PUT refused on a slow line: the bar never falls, no time of zero is held")
