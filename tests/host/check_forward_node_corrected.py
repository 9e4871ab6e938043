"""A forwarding node corrected while forwarding runs: the main job's set-up (scripts/main_job.py) runs
with the check as its host and forwards what its Storage SCP receives; storescp is the node. Forwarding
starts towards a mistyped port where nothing listens and 24 objects queue; a 138 with the right port
delivers every one, in the order of the queued copies, without a restart. Then the node is mistyped
again, 8 more objects queue, and a 139 followed at once by a 138 with the right port delivers them
too. Every object arrives once, with the pixels that were sent (read with pydicom)."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from forward_node import (arrivals, check_delivered, error_files, forward_to, send, sop_of,  # noqa: E402
                          start_node, stop_node, transfer_copies)
from main_job_run import HostedMainJob, write_study  # noqa: E402

checks = Checks()
check = checks.check
FIRST, SECOND = 24, 8
# How long forwarding runs towards the mistyped node: several tries, the pause between them grown.
WRONG_S = 4


def sources(*folders):
    return [os.path.join(folder, name) for folder in folders for name in sorted(os.listdir(folder))]


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    node_port, wrong_port, node = free_port(), free_port(), os.path.join(scratch, "node")
    os.makedirs(node)
    log = os.path.join(scratch, "node.log")
    first, second = os.path.join(scratch, "first"), os.path.join(scratch, "second")
    write_study(first, FIRST, patient_id="corrected-node")
    write_study(second, SECOND, patient_id="corrected-again")
    storescp = start_node(node, node_port, log)
    job = HostedMainJob(run, port)
    try:
        forward_to(job, check, wrong_port)
        send(check, port, first)
        check(wait_for(lambda: len(transfer_copies(run)) == FIRST, timeout=60),
              "the objects are queued for the node: %d" % len(transfer_copies(run)))
        queued = [sop_of(p) for p in transfer_copies(run)]
        time.sleep(WRONG_S)
        check(not arrivals(log) and len(transfer_copies(run)) == FIRST,
              "nothing goes while the node is mistyped: %d arrived" % len(arrivals(log)))

        forward_to(job, check, node_port, command=138)
        check(wait_for(lambda: len(arrivals(log)) >= FIRST and not transfer_copies(run), timeout=60),
              "the corrected node received the queued objects: %d of %d" % (len(arrivals(log)), FIRST))
        arrived = [sop_of(os.path.join(node, name)) for name in arrivals(log)]
        check(arrived == queued, "in the order of the queued copies: %r, %r" % (arrived, queued))
        check_delivered(check, sources(first), node, log, "after 138")

        forward_to(job, check, wrong_port, command=138)
        send(check, port, second)
        check(wait_for(lambda: len(transfer_copies(run)) == SECOND, timeout=60),
              "the second batch is queued: %d" % len(transfer_copies(run)))
        time.sleep(WRONG_S / 2)
        check(len(arrivals(log)) == FIRST, "nothing goes to the mistyped node: %d arrived" % len(arrivals(log)))
        job.execute({"command": 139})
        forward_to(job, check, node_port, command=138)
        check(wait_for(lambda: len(arrivals(log)) >= FIRST + SECOND and not transfer_copies(run), timeout=60),
              "139 then 138 at once delivered the second batch: %d of %d" % (len(arrivals(log)), FIRST + SECOND))
        check_delivered(check, sources(first, second), node, log, "after 139 and 138")
        check(not error_files(run), "nothing was set aside: %r" % error_files(run))
        check(job.host.proc.poll() is None, "the host ran throughout")
    finally:
        job.stop()
        stop_node(storescp)

checks.finish("a node corrected while forwarding runs receives every queued object without a restart")
