"""The storage forwarder while its node is away: the main job's set-up (scripts/main_job.py) runs with
the check as its host and forwards what its Storage SCP receives. storescp is the node, started once
per batch. First batch: nothing listens on the node's port while storescu sends 8 objects and for a
while after; then storescp starts there, and every object reaches it once, in the order of the
queued copies. Second batch: storescp is stopped, 4 more objects arrive, and the host is killed with
their copies queued; storescp starts again, and the next run delivers them. Every object arrives
once, with the pixels that were sent (read with pydicom)."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from forward_node import (arrivals, check_delivered, error_files, forward_to, send, sop_of,  # noqa: E402
                          start_node as node_at, stop_node, transfer_copies)
from main_job_run import HostedMainJob, write_study  # noqa: E402

checks = Checks()
check = checks.check
FIRST, SECOND = 8, 4
# How long the node stays away once the first batch is queued: several tries of the forwarder at
# the time scale of the main job's set-up.
OUTAGE_S = 4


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
        return node_at(node, node_port, log)

    job = HostedMainJob(run, port)
    try:
        forward_to(job, check, node_port)
        send(check, port, first)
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
        check_delivered(check, [os.path.join(first, n) for n in os.listdir(first)], node, log, "first batch")

        stop_node(storescp)
        storescp = None
        send(check, port, second)
        check(wait_for(lambda: len(transfer_copies(run)) == SECOND, timeout=60),
              "the second batch is queued: %r" % transfer_copies(run))
        job.kill()
    finally:
        job.stop()

    storescp = start_node()
    again = HostedMainJob(run, port)
    try:
        forward_to(again, check, node_port)
        check(wait_for(lambda: len(arrivals(log)) >= FIRST + SECOND and not transfer_copies(run), timeout=120),
              "the copies a killed run left queued reached the node: %d" % len(arrivals(log)))
        check_delivered(check, [os.path.join(first, n) for n in os.listdir(first)] +
                        [os.path.join(second, n) for n in os.listdir(second)], node, log, "both batches")
        check(not error_files(run), "nothing was set aside: %r" % error_files(run))
    finally:
        again.stop()
        if storescp:
            stop_node(storescp)

checks.finish("the forwarder holds its objects while the node is away and delivers them once it is back")
