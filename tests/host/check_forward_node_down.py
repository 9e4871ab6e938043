"""The storage forwarder while its node is away: the main job's set-up (scripts/main_job.py) runs with
the check as its host and forwards what its Storage SCP receives. storescp is the node, started once
per batch. First batch: nothing listens on the node's port while storescu sends 8 objects and for a
while after; then storescp starts there, and every object reaches it once, in the order of the
queued copies. Second batch: storescp is stopped, 4 more objects arrive, and the host is killed with
their copies queued; storescp starts again, and the next run delivers them. Every object arrives
once, with the pixels that were sent (read with pydicom)."""
import collections
import os
import subprocess
import sys
import tempfile
import time

import numpy
import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, write_study  # noqa: E402

checks = Checks()
check = checks.check
FIRST, SECOND = 8, 4
# How long the node stays away once the first batch is queued: several tries of the forwarder at
# the time scale of the main job's set-up.
OUTAGE_S = 4


def transfer_copies(run):
    """The queued copies below the run's transfer folder, in the forwarder's order (by path)."""
    found = []
    for top, _, names in os.walk(run):
        if os.path.basename(top) == "transfer" or "/transfer/" in top + "/":
            found += [os.path.join(top, n) for n in names if n.endswith(".dcm")]
    return sorted(found)


def error_files(run):
    return [n for top, _, names in os.walk(run) if os.path.basename(top) == "error" for n in names]


def sop_of(path):
    return str(pydicom.dcmread(path, stop_before_pixels=True).SOPInstanceUID)


def forward_to(job, port):
    reply = job.execute({"command": 137, "startup": True, "ip": "127.0.0.1", "port": str(port), "AE": "OV",
                         "CTCallBack": True, "2DCallBack": True})
    check(reply is not None and reply.get("port") == port, "137 to port %d: %r" % (port, reply))


def send(port, folder):
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder], env=DCMTK,
                          capture_output=True, text=True)
    check(sent.returncode == 0, "storescu: %s" % sent.stderr)


def arrivals(log):
    """The files storescp stored, in the order it stored them (its verbose line per object)."""
    if not os.path.exists(log):
        return []
    marker = "storing DICOM file: "
    with open(log) as f:
        return [os.path.basename(line.split(marker, 1)[1].strip()) for line in f if marker in line]


def check_delivered(sources, node, log, what):
    """Each source object arrived once, with its pixels."""
    by_sop = collections.Counter()
    received = {}
    for name in arrivals(log):
        ds = pydicom.dcmread(os.path.join(node, name))
        by_sop[str(ds.SOPInstanceUID)] += 1
        received[(str(ds.PatientID), int(ds.InstanceNumber))] = ds
    check(all(count == 1 for count in by_sop.values()), "%s: each object arrived once: %r" % (what, by_sop))
    for path in sources:
        sent = pydicom.dcmread(path)
        got = received.get((str(sent.PatientID), int(sent.InstanceNumber)))
        check(got is not None, "%s: instance %s arrived" % (what, sent.InstanceNumber))
        if got is not None:
            check(numpy.array_equal(got.pixel_array, sent.pixel_array),
                  "%s: instance %s has the pixels that were sent" % (what, sent.InstanceNumber))


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    node_port, node = free_port(), os.path.join(scratch, "node")
    os.makedirs(node)
    log = os.path.join(scratch, "node.log")
    first, second = os.path.join(scratch, "first"), os.path.join(scratch, "second")
    write_study(first, FIRST, patient_id="node-down")
    write_study(second, SECOND, patient_id="killed-pending")
    storescp = None

    def start_node():
        with open(log, "a") as out:
            return subprocess.Popen(["storescp", "-v", "-aet", "OV", "-od", node, "-fe", ".dcm", str(node_port)],
                                    env=DCMTK, stdout=out, stderr=subprocess.STDOUT)

    def stop_node(proc):
        proc.kill()
        proc.wait()

    job = HostedMainJob(run, port)
    try:
        forward_to(job, node_port)
        send(port, first)
        check(wait_for(lambda: len(transfer_copies(run)) == FIRST, timeout=60),
              "the first batch is queued for the node: %r" % transfer_copies(run))
        queued = [sop_of(p) for p in transfer_copies(run)]
        time.sleep(OUTAGE_S)  # the node stays away while the forwarder tries again
        check(len(transfer_copies(run)) == FIRST and not error_files(run),
              "nothing is set aside while the node is away: %r" % error_files(run))

        storescp = start_node()
        check(wait_for(lambda: len(arrivals(log)) >= FIRST and not transfer_copies(run), timeout=120),
              "the first batch reached the node once it was back: %d" % len(arrivals(log)))
        arrived = [sop_of(os.path.join(node, name)) for name in arrivals(log)]
        check(arrived == queued, "in the order of the queued copies: %r, %r" % (arrived, queued))
        check_delivered([os.path.join(first, n) for n in os.listdir(first)], node, log, "first batch")

        stop_node(storescp)
        storescp = None
        send(port, second)
        check(wait_for(lambda: len(transfer_copies(run)) == SECOND, timeout=60),
              "the second batch is queued: %r" % transfer_copies(run))
        job.kill()
    finally:
        job.stop()

    storescp = start_node()
    again = HostedMainJob(run, port)
    try:
        forward_to(again, node_port)
        check(wait_for(lambda: len(arrivals(log)) >= FIRST + SECOND and not transfer_copies(run), timeout=120),
              "the copies a killed run left queued reached the node: %d" % len(arrivals(log)))
        check_delivered([os.path.join(first, n) for n in os.listdir(first)] +
                        [os.path.join(second, n) for n in os.listdir(second)], node, log, "both batches")
        check(not error_files(run), "nothing was set aside: %r" % error_files(run))
    finally:
        again.stop()
        if storescp:
            stop_node(storescp)

checks.finish("the forwarder holds its objects while the node is away and delivers them once it is back")
