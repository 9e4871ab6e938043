"""Large objects of the main job going to S3 in parts over slow uplinks behind deep buffers
(tests/host/buffering_line.py in front of s3rver: megabytes taken at once, passed on at the line's
pace), in real time (the stall limit is its full 20 s), read through the rows the upload list
draws. One batch of hosts, each with a line of its own, all at once against one s3rver:
  - 100 KB/s and 50 KB/s behind 2.5 MB: each part's body is written while the buffer still holds
    megabytes for the line, and the store answers only once they drained, longer than the stall
    limit;
  - a line that falls from 200 to 50 KB/s in the middle of the first part (a line that slows only
    after a body was written cannot be told from a held one: the unit checks hold a slowing in
    the last seconds of a body);
  - buffers deeper than a part (6 MB at 100 KB/s): the first part's body goes at once, before any
    rate is known, and the row says it waits for the store's answer;
  - a line held once the first part's body is written (100 KB/s), let go again once the row said so;
  - a part upload at 30 KB/s, and objects small enough for one PUT at 30 and 100 KB/s.
While its line moves no row says the upload stalls; the held one says so within the limit and the
drain of its buffer at the line's rate. The rate a row shows follows its line (loosely: within a
factor of it, and falling with the line); in the first seconds, while the buffers take megabytes
at once, no row shows a rate over twice its line's (it shows none until one is measured). Every object stored is read back and its pixels compared
with those sent, and no upload in parts is left open."""
import os
import re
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

KB, MB = 1024, 1048576
STALL_LIMIT = 20.0
STALLED = "上传停滞"
AWAITED = "等待存储应答"
FINISHED = "完成"
RATE_TEXT = re.compile(r"上传中.*\((\d+(?:\.\d+)?)(KB|MB)/s\)")
# A shown rate counts as the line's within this factor of it (what the buffers took at once and
# the store's answers sway it).
RATE_FACTOR = 3.0
# Two parts of the smallest part size, the second short.
FRAMES = 6
# The first seconds of a line, and how far over its rate a row may read in them.
EARLY_SECONDS = 20.0
EARLY_FACTOR = 2.0
# What the sockets on both sides of a relay hold beyond its buffer, at most.
SOCKET_SLACK = 512 * KB
# The longest the whole batch may take once its objects are sent (the 30 KB/s line's parts need
# about three minutes; eight hosts work their objects at once on a busy machine).
BATCH_SECONDS = 400

checks = Checks()
check = checks.check


class Case:
    def __init__(self, name, rate, buffer, slower=None, hold_at=None, awaits=False, frames=FRAMES):
        """slower: (bytes passed on, new rate): the line changes its pace there; hold_at: the line
        holds once it passed on that many bytes, until the row says the upload stalls; awaits: the
        row is to say it waits for the store's answer (the first part's body went whole); frames:
        the object's frames of 1 MiB (fewer than five go up in one PUT)."""
        self.name, self.rate, self.buffer, self.frames = name, rate, buffer, frames
        self.single = frames < 5
        self.slower, self.hold_at, self.awaits = slower, hold_at, awaits
        self.patient = "Buffered^" + re.sub(r"\W+", "", name.title())
        self.stalls_moving, self.rates, self.awaited = [], [], False
        self.held_since = self.stalled_after = self.switched_at = None
        self.first_passed_at = None
        self.pace = rate  # the line's pace as measured until it held
        self.finished = False


CASES = [
    Case("100 kbs", 100 * KB, 5 << 19),
    Case("50 kbs", 50 * KB, 5 << 19),
    Case("200 then 50 kbs", 200 * KB, 5 << 19, slower=(1 * MB, 50 * KB)),
    Case("deeper than a part", 100 * KB, 6 * MB, awaits=True),
    Case("held", 100 * KB, 5 << 19, hold_at=3 * MB),
    Case("30 kbs", 30 * KB, 5 << 19, frames=5),
    Case("30 kbs, one put", 30 * KB, 5 << 19, frames=1),
    Case("100 kbs, one put", 100 * KB, 5 << 19, frames=2),
]


def shown_rate(texts):
    for text in texts:
        m = RATE_TEXT.search(text)
        if m:
            return float(m.group(1)) * (KB if m.group(2) == "KB" else MB)
    return None


def watch(case, texts, now):
    """One look at the case's row: its stall, wait and rate, and the line's changes it calls for."""
    line = case.line
    stalled = [t for t in texts if STALLED in t]
    case.awaited = case.awaited or any(AWAITED in t for t in texts)
    case.finished = any(FINISHED in t for t in texts)
    if stalled and case.held_since is not None and case.stalled_after is None:
        case.stalled_after = now - case.held_since
        line.set_rate(case.rate)  # let go: the rest goes up at the line's pace
    elif stalled and case.held_since is None:
        case.stalls_moving += stalled[:1]
    rate = shown_rate(texts)
    if rate is not None and not case.finished:
        case.rates.append((now, rate, line.rate))
    if case.slower and case.switched_at is None and line.passed >= case.slower[0]:
        case.switched_at = now
        line.set_rate(case.slower[1])
    if case.first_passed_at is None and line.passed > 0:
        case.first_passed_at = now
    if case.hold_at and case.held_since is None and line.passed >= case.hold_at:
        case.held_since = now
        case.pace = min(case.rate, line.passed / max(1.0, now - case.first_passed_at))
        line.set_rate(0)
    if case.held_since is not None and case.stalled_after is None and now - case.held_since > held_bound(case) + 30:
        line.set_rate(case.rate)  # never said: the failure is told below, the upload may end


def held_bound(case):
    """How long after the line held its row must say it stalls: the limit and what its buffer and
    the sockets hold, drained at the pace the line kept (a busy machine's relay may lag its rate),
    with a few seconds for the view's timer and the snapshots."""
    return STALL_LIMIT + (case.buffer + SOCKET_SLACK) / case.pace + 8


def check_case(case):
    check(case.finished, "%s: the object is finished: %r" % (case.name, getattr(case.job, "last_drawn", None)))
    check(not case.stalls_moving, "%s: no stall is said while the line moves: %r" % (case.name, case.stalls_moving[:3]))
    if case.awaits:
        check(case.awaited, "%s: the row says it waits for the store's answer to the part taken whole" % case.name)
    if case.hold_at:
        check(case.stalled_after is not None and case.stalled_after <= held_bound(case),
              "%s: the held line is said stalled within %.0f s: after %r s" % (case.name, held_bound(case),
                                                                             case.stalled_after))
        check(case.stalled_after is None or case.stalled_after >= STALL_LIMIT - 1,
              "%s: not said stalled before the limit: after %r s" % (case.name, case.stalled_after))
    # Rates shown before the line passed a byte count as early too.
    began = case.first_passed_at if case.first_passed_at is not None else float("inf")
    early = [rate for t, rate, _ in case.rates if t - began <= EARLY_SECONDS]
    check(all(rate <= EARLY_FACTOR * case.rate for rate in early),
          "%s: no rate over %.0f times the line's (%d B/s) in its first %.0f s: %r"
          % (case.name, EARLY_FACTOR, case.rate, EARLY_SECONDS, sorted(set(int(r) for r in early))[-5:]))
    # A single PUT is answered once, at its end: its row may show no rate before it is done.
    if case.single:
        return
    check(case.rates, "%s: a rate was shown" % case.name)
    if not case.rates:
        return
    _, last, line_rate = case.rates[-1]
    if case.slower:
        before = [rate for t, rate, _ in case.rates if case.switched_at and t < case.switched_at]
        check(before and last < max(before) / 1.5,
              "%s: the rate shown falls with the line: %r before, %.0f B/s at the end" % (case.name, before[-3:], last))
    else:
        check(line_rate / RATE_FACTOR <= last <= line_rate * RATE_FACTOR,
              "%s: the rate shown at the end (%.0f B/s) is the line's (%d B/s) within a factor %.0f"
              % (case.name, last, line_rate, RATE_FACTOR))


def check_stored(cases, known, scratch):
    new = {key: s for key, s in stored_objects().items() if key not in known}
    check(len(new) == len(cases), "one new object in the bucket for each line: %r" % new)
    by_patient = {}
    for key in new:
        # The list may keep an object in another syntax: its pixels decoded are what counts.
        kept, plain = os.path.join(scratch, "kept.dcm"), os.path.join(scratch, "plain.dcm")
        with open(kept, "wb") as f:
            f.write(BUCKET.get_object(Bucket=BUCKET_NAME, Key=key)["Body"].read())
        subprocess.run(["gdcmconv", "--raw", kept, plain], check=True, capture_output=True)
        stored = pydicom.dcmread(plain)
        by_patient[str(stored.PatientName)] = stored
    for case in cases:
        stored = by_patient.get(case.patient)
        check(stored is not None, "%s: its object is in the bucket" % case.name)
        if stored is not None:
            source = pydicom.dcmread(case.path)
            check(numpy.array_equal(stored.pixel_array, source.pixel_array),
                  "%s: the stored object holds the pixels sent, byte for byte" % case.name)
    check(wait_for(lambda: pending_uploads() == 0, timeout=10), "no upload in parts left open on the store")


with tempfile.TemporaryDirectory() as scratch:
    known = stored_objects()
    started = []
    try:
        for case in CASES:
            folder = os.path.join(scratch, case.patient)
            os.makedirs(folder)
            case.path = os.path.join(folder, "object.dcm")
            big_object(case.path, case.patient, frames=case.frames)
            case.line = BufferingLine(int(S3.rsplit(":", 1)[1]), case.rate, case.buffer)
            # Each host keeps its own data: five lists run at once.
            os.environ["XDG_DATA_HOME"] = os.path.join(folder, "data")
            os.environ["STRANDEL_REGISTRY_ROOT"] = os.path.join(folder, "registry")
            case.job = HostedMainJob(os.path.join(folder, "run"), free_port(),
                                     store=s3_store("http://127.0.0.1:%d" % case.line.port), time_scale="1")
            started.append(case)
        for case in CASES:
            out = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(case.job.port), case.path],
                                 env=DCMTK, capture_output=True, text=True)
            check(out.returncode == 0, "%s: storescu: %s" % (case.name, out.stderr[-500:]))
        deadline = time.monotonic() + BATCH_SECONDS
        while time.monotonic() < deadline and not all(case.finished for case in CASES):
            for case in CASES:
                if not case.finished:
                    case.job.last_drawn = case.job.drawn_texts()
                    watch(case, case.job.last_drawn, time.monotonic())
            time.sleep(0.2)
        for case in CASES:
            check_case(case)
        check_stored(CASES, known, scratch)
    finally:
        for case in started:
            case.job.stop()
        for case in CASES:
            if hasattr(case, "line"):
                case.line.stop()

checks.finish("slow lines behind deep buffers read as drawn, at 30 to 200 KB/s, in parts and in one PUT, changing and held")
