"""A forwarding node corrected while forwarding runs: the main job's set-up (scripts/main_job.py) runs
with the check as its host and forwards what its Storage SCP receives; storescp is the node. Forwarding
starts towards a mistyped port where nothing listens and 24 objects queue; a 138 with the right port
delivers every one, in the order of the queued copies, without a restart. Then the node is mistyped
again, 8 more objects queue, and a 139 followed at once by a 138 with the right port delivers them
too. Last, forwarding goes to a node that answers later than the forwarder waits (storescp sleeping
during each store), and the node is corrected while the first try there is under way: that try ends
at the slow node, which sees no other association, and every object of the batch goes to the
corrected node; nothing is set aside. Every object arrives once, with the pixels that were sent (read
with pydicom)."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from forward_node import (arrivals, associations, check_delivered, error_files, forward_to, send, sop_of,  # noqa: E402
                          start_node, stop_node, transfer_copies)
from main_job_run import HostedMainJob, write_study  # noqa: E402

checks = Checks()
check = checks.check
FIRST, SECOND, THIRD = 24, 8, 4
# How long forwarding runs towards the mistyped node: several tries, the pause between them grown.
WRONG_S = 4
# The slow node sleeps this long at each step of a store (at least two per object): longer in all
# than the forwarder's answer time-out at the main job's time scale (60 s / 15 = 4 s).
SLOW_STEP_S = 3


def sources(*folders):
    return [os.path.join(folder, name) for folder in folders for name in sorted(os.listdir(folder))]


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    node_port, wrong_port, node = free_port(), free_port(), os.path.join(scratch, "node")
    os.makedirs(node)
    log = os.path.join(scratch, "node.log")
    first, second = os.path.join(scratch, "first"), os.path.join(scratch, "second")
    third = os.path.join(scratch, "third")
    write_study(first, FIRST, patient_id="corrected-node")
    write_study(second, SECOND, patient_id="corrected-again")
    write_study(third, THIRD, patient_id="corrected-mid-try")
    slow_port, slow_node, slow_log = free_port(), os.path.join(scratch, "slow"), os.path.join(scratch, "slow.log")
    os.makedirs(slow_node)
    storescp = start_node(node, node_port, log)
    slow = None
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

        slow = start_node(slow_node, slow_port, slow_log, options=("--sleep-during", str(SLOW_STEP_S)))
        forward_to(job, check, slow_port, command=138)
        send(check, port, third)
        check(wait_for(lambda: associations(slow_log) >= 1, timeout=60), "the slow node has the first try")
        forward_to(job, check, node_port, command=138)
        check(wait_for(lambda: len(arrivals(log)) >= FIRST + SECOND + THIRD and not transfer_copies(run), timeout=60),
              "the node corrected during a try received the batch: %d of %d, copies %r, error %r"
              % (len(arrivals(log)) - FIRST - SECOND, THIRD, transfer_copies(run), error_files(run)))
        # The slow node serves one association at a time: once the first has ended there, one the
        # forwarder asked for after the correction would be taken at once.
        check(wait_for(lambda: associations(slow_log, ended=True) >= 1, timeout=60), "the slow node ended the try")
        time.sleep(1)
        check(associations(slow_log) == 1, "the slow node had the try under way only: %d associations"
              % associations(slow_log))
        check_delivered(check, sources(first, second, third), node, log, "after the correction during a try")
        check(not error_files(run), "nothing was set aside: %r" % error_files(run))
        check(job.host.proc.poll() is None, "the host ran throughout")
    finally:
        job.stop()
        stop_node(storescp)
        if slow:
            stop_node(slow)

checks.finish("a node corrected while forwarding runs receives every queued object without a restart")
