"""A restart while the forwarder's node is full: the main job's set-up (scripts/main_job.py) runs with
the check as its host, in real time (a time scale of 1), and forwards what its Storage SCP receives
to storescp behind a proxy that answers 0xA700 (out of resources, a full disk) to every object.
30 objects are queued for it, and the host is stopped and started again on the same run folder,
as at a clinic's morning start. The node is probed with one object, and the queue follows only
once it takes one: while it stays full (10 s), at most one object is sent; once it has room, every
object arrives once, with the pixels that were sent, and nothing is set aside."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from forward_node import (arrivals, check_delivered, error_files, forward_to, send, start_node,  # noqa: E402
                          stop_node, transfer_copies)
from main_job_run import HostedMainJob, write_study  # noqa: E402
from status_proxy import StatusProxy  # noqa: E402

checks = Checks()
check = checks.check
COUNT = 30
# How long the node stays full after the restart: where a send per queued object went at once.
FULL_S = 10
# The node's room is made then; the next probe comes after the first pause for want of room (30 s).
ROOM_BOUND = 30 + 60

with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    study = os.path.join(scratch, "study")
    write_study(study, COUNT, patient_id="node-full-restart")
    node, log = os.path.join(scratch, "node"), os.path.join(scratch, "node.log")
    os.makedirs(node)
    node_port = free_port()
    storescp = start_node(node, node_port, log)
    room = {"made": False}
    proxy = StatusProxy(node_port, lambda message: not room["made"])
    try:
        job = HostedMainJob(run, port, time_scale="1")
        try:
            forward_to(job, check, proxy.port)
            send(check, port, study)
            check(wait_for(lambda: len(transfer_copies(run)) == COUNT, timeout=60),
                  "the objects are queued for the full node: %d" % len(transfer_copies(run)))
        finally:
            job.stop()

        before = proxy.answered
        job = HostedMainJob(run, port, time_scale="1")
        try:
            forward_to(job, check, proxy.port)
            probed = wait_for(lambda: proxy.answered > before, timeout=60)
            check(probed, "after the restart the full node is probed")
            time.sleep(FULL_S)
            sent = proxy.answered - before + len(arrivals(log))
            print("after the restart: %d sends in %d s while the node was full" % (sent, FULL_S))
            check(sent <= 1, "at most one send before the node takes an object: %d in %d s" % (sent, FULL_S))
            room["made"] = True
            check(wait_for(lambda: len(arrivals(log)) >= COUNT and not transfer_copies(run), timeout=ROOM_BOUND),
                  "every object arrived once the node had room: %d, copies %d, error %r"
                  % (len(arrivals(log)), len(transfer_copies(run)), error_files(run)))
            check_delivered(check, [os.path.join(study, n) for n in os.listdir(study)], node, log, "after the restart")
            check(not error_files(run), "nothing was set aside: %r" % error_files(run))
        finally:
            job.stop()
    finally:
        proxy.close()
        stop_node(storescp)

checks.finish("after a restart a full node is probed once, and the queue follows once it takes an object")
