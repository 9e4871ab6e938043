"""Forwarding past one object the node cannot take: the main job's set-up (scripts/main_job.py) runs
with the check as its host and forwards what its Storage SCP receives to storescp behind a fault
proxy (dicom_fault_proxy.py). First the proxy aborts the association whenever one object of a study
of 6 is sent; then, towards a new node (138), it holds the node's answer to one object for longer
than the forwarder waits. Each time the other objects arrive once, with the pixels that were sent
(read with pydicom); the one object is set aside in the error folder after its three tries, the
last once the node has taken another object (a second study gives it one when the object is the
last queued), the log says why, and nothing says the node cannot be reached. A late try ends in
an abort of its association (storescp logs each), not in a release that would wait once more."""
import os
import shutil
import sys
import tempfile

import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from dicom_fault_proxy import FaultProxy  # noqa: E402
from forward_node import (arrivals, check_delivered, error_files, failed_tries, forward_to, send,  # noqa: E402
                          start_node, stop_node, transfer_copies)
from main_job_run import HostedMainJob, log_lines, write_study  # noqa: E402

checks = Checks()
check = checks.check
COUNT = 6
# The forwarder's answer time-out at the main job's time scale (60 s / 15) is 4 s: the late node
# answers after twice that.
LATE_S = 8
CASES = [("abort", "the peer aborted the association"), ("late", "no answer within 4 s")]

def patient_of(path):
    try:
        return str(pydicom.dcmread(path, stop_before_pixels=True).PatientID)
    except Exception:  # not an object
        return None


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    job = HostedMainJob(run, port)
    try:
        for mode, reason in CASES:
            # The intake gives the objects UIDs of their own: the one the node fails on is known by
            # its Patient ID, which the proxy looks for in what the forwarder sends.
            study, faulty = os.path.join(scratch, mode), os.path.join(scratch, mode + "-faulty")
            write_study(study, COUNT - 1, patient_id="node-" + mode)
            write_study(faulty, 1, patient_id="FAULTY-" + mode)
            more = os.path.join(scratch, mode + "-more")
            write_study(more, 2, patient_id="node-" + mode + "-more")
            shutil.copy(os.path.join(faulty, "ct00.dcm"), os.path.join(study, "faulty.dcm"))
            node, log = os.path.join(scratch, mode + "-node"), os.path.join(scratch, mode + "-node.log")
            os.makedirs(node)
            node_port = free_port()
            storescp = start_node(node, node_port, log)
            proxy = FaultProxy(node_port, "FAULTY-" + mode, mode, LATE_S)
            try:
                forward_to(job, check, proxy.port, command=138)
                send(check, port, study)

                def set_aside():
                    return [f for f in error_files(run) if patient_of(f) == "FAULTY-" + mode]

                def others_arrived():
                    return sum(str(patient_of(os.path.join(node, n))).startswith("node-" + mode) for n in arrivals(log))

                # An object the node fails waits for its last try until the node has taken another.
                check(wait_for(lambda: proxy.faults >= 2 or set_aside(), timeout=120), "%s: the object was tried" % mode)
                send(check, port, more)
                done = wait_for(lambda: set_aside() and not transfer_copies(run) and others_arrived() >= COUNT + 1,
                                timeout=120)
                check(done, "%s: the others arrived and the one was set aside: %d arrived, copies %r, error %r"
                      % (mode, others_arrived(), transfer_copies(run), error_files(run)))
                check_delivered(check, [os.path.join(study, n) for n in sorted(os.listdir(study)) if n != "faulty.dcm"] +
                                [os.path.join(more, n) for n in sorted(os.listdir(more))], node, log, mode,
                                left_out=("FAULTY-" + mode,))
                lines = log_lines(run)
                node_text = "OV@127.0.0.1:%d" % proxy.port
                aside = [line for line in lines if "is set aside in the error folder after 3 failed tries at the node "
                         + node_text in line]
                names = [os.path.basename(f) for f in set_aside()]
                # Tries in the node's outage (the object the last queued, waiting for another) do not count.
                check(proxy.faults >= 3 and names and failed_tries(run, names[0]) == 3,
                      "%s: the object's tries counted three: %d made, %r" % (mode, proxy.faults, names))
                check(len(aside) == 1 and names and names[0] in aside[0] and reason in aside[0],
                      "%s: the log says which object went aside and why: %r, %r" % (mode, aside, names))
                unreachable = [line for line in lines if node_text in line and "cannot be reached" in line]
                check(not unreachable, "%s: nothing says the node cannot be reached: %r" % (mode, unreachable))
                if mode == "late":
                    # Each try whose answer did not come in time ends in an abort, which costs no
                    # second wait as a release would: storescp sees one per late try.
                    with open(log) as node_log:
                        aborted = sum("Association Aborted" in line for line in node_log)
                    check(aborted == proxy.faults, "late: every late try was aborted: %d aborts, %d late tries"
                          % (aborted, proxy.faults))
            finally:
                proxy.close()
                stop_node(storescp)
    finally:
        job.stop()

checks.finish("an object the node aborts on or answers late goes aside with its reason and the rest go on")
