"""Forwarding to nodes that are no plain storescp: the main job's set-up (scripts/main_job.py) runs with
the check as its host and forwards what its Storage SCP receives. Three nodes, one study each:
- storescp +xi, which takes Implicit VR Little Endian only: every object arrives, in that syntax,
  with the pixels that were sent;
- storescp behind a proxy that answers 0xA700 (out of resources, a full disk) to every object for a
  while, then lets them through: every object arrives once, nothing is set aside, and the log says
  the node takes no object and, later, that it takes objects again;
- storescp behind a proxy that answers 0xA700 to one object for good: that one is set aside after
  its three tries, with the status in the log, and the rest arrive.
Nothing ever says the node cannot be reached."""
import os
import shutil
import sys
import tempfile
import time

import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from forward_node import (arrivals, check_delivered, error_files, failed_tries, forward_to, send,  # noqa: E402
                          start_node, stop_node, transfer_copies)
from main_job_run import HostedMainJob, log_lines, write_study  # noqa: E402
from status_proxy import StatusProxy  # noqa: E402

checks = Checks()
check = checks.check
COUNT = 6
# How long the full node answers 0xA700 to everything: many tries of the forwarder, its pause grown
# well past the first ones at the main job's time scale.
FULL_S = 20
IMPLICIT = "1.2.840.10008.1.2"


def patient_of(path):
    try:
        return str(pydicom.dcmread(path, stop_before_pixels=True).PatientID)
    except Exception:  # not an object
        return None


def sources(folder, leave_out=()):
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n not in leave_out]


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    job = HostedMainJob(run, port)

    def node_for(name, options=()):
        folder, log = os.path.join(scratch, name + "-node"), os.path.join(scratch, name + "-node.log")
        os.makedirs(folder)
        node_port = free_port()
        return folder, log, node_port, start_node(folder, node_port, log, options)

    def no_unreachable(what, node_port):
        said = [line for line in log_lines(run) if ":%d" % node_port in line and "cannot be reached" in line]
        check(not said, "%s: nothing says the node cannot be reached: %r" % (what, said))

    try:
        # A node that takes the default syntax only.
        study = os.path.join(scratch, "implicit")
        write_study(study, COUNT, patient_id="node-implicit")
        folder, log, node_port, storescp = node_for("implicit", options=("+xi",))
        try:
            forward_to(job, check, node_port, command=138)
            send(check, port, study)
            check(wait_for(lambda: len(arrivals(log)) >= COUNT and not transfer_copies(run), timeout=120),
                  "implicit: every object arrived: %d, copies %r, error %r"
                  % (len(arrivals(log)), transfer_copies(run), error_files(run)))
            check_delivered(check, sources(study), folder, log, "implicit")
            syntaxes = {str(pydicom.dcmread(os.path.join(folder, n), stop_before_pixels=True).file_meta.TransferSyntaxUID)
                        for n in arrivals(log)}
            check(syntaxes == {IMPLICIT}, "implicit: the node received the default syntax: %r" % syntaxes)
            check(not error_files(run), "implicit: nothing was set aside: %r" % error_files(run))
            no_unreachable("implicit", node_port)
        finally:
            stop_node(storescp)

        # A node out of resources for a while, then taking objects.
        study = os.path.join(scratch, "full")
        write_study(study, COUNT, patient_id="node-full")
        folder, log, node_port, storescp = node_for("full")
        full_until = [None]

        def full(message):
            if full_until[0] is None:
                full_until[0] = time.monotonic() + FULL_S
            return time.monotonic() < full_until[0]

        proxy = StatusProxy(node_port, full)
        try:
            forward_to(job, check, proxy.port, command=138)
            send(check, port, study)
            check(wait_for(lambda: len(arrivals(log)) >= COUNT and not transfer_copies(run), timeout=FULL_S + 120),
                  "full: every object arrived once the node had room: %d, copies %r, error %r"
                  % (len(arrivals(log)), transfer_copies(run), error_files(run)))
            check(proxy.answered >= 2, "full: the node answered 0xA700: %d times" % proxy.answered)
            check_delivered(check, sources(study), folder, log, "full")
            check(not error_files(run), "full: nothing was set aside: %r" % error_files(run))
            node_text = "OV@127.0.0.1:%d" % proxy.port
            lines = [line for line in log_lines(run) if node_text in line]
            outage = [line for line in lines if "takes no object (the peer refused it with status 0xA700)" in line]
            back = [line for line in lines if "takes objects again" in line]
            check(len(outage) == 1 and len(back) == 1, "full: the log says when the node took none and when it took "
                  "objects again: %r" % lines)
            no_unreachable("full", proxy.port)
        finally:
            proxy.close()
            stop_node(storescp)

        # A node that refuses one object for good and takes the rest.
        study, faulty = os.path.join(scratch, "one"), os.path.join(scratch, "one-faulty")
        write_study(study, COUNT - 1, patient_id="node-one")
        write_study(faulty, 1, patient_id="FAULTY-one")
        shutil.copy(os.path.join(faulty, "ct00.dcm"), os.path.join(study, "faulty.dcm"))
        folder, log, node_port, storescp = node_for("one")
        proxy = StatusProxy(node_port, lambda message: b"FAULTY-one" in message)
        more = os.path.join(scratch, "one-more")
        write_study(more, 2, patient_id="node-one-more")
        try:
            forward_to(job, check, proxy.port, command=138)
            send(check, port, study)

            def set_aside():
                return [f for f in error_files(run) if patient_of(f) == "FAULTY-one"]

            # An object the node fails waits for its last try until the node has taken another: when
            # it is the last one queued, the next study gives the node one to take.
            check(wait_for(lambda: proxy.answered >= 2 or set_aside(), timeout=120), "one: the object was tried")
            send(check, port, more)
            check(wait_for(lambda: set_aside() and not transfer_copies(run) and len(arrivals(log)) >= COUNT + 1,
                           timeout=120),
                  "one: the others arrived and the one was set aside: %d arrived, copies %r, error %r"
                  % (len(arrivals(log)), transfer_copies(run), error_files(run)))
            check_delivered(check, sources(study, ("faulty.dcm",)) + sources(more), folder, log, "one",
                            left_out=("FAULTY-one",))
            names = [os.path.basename(f) for f in set_aside()]
            # Tries in the node's outage (the object the last queued, waiting for another) do not count.
            check(proxy.answered >= 3 and names and failed_tries(run, names[0]) == 3,
                  "one: the object's tries counted three: %d made, %r" % (proxy.answered, names))
            aside = [line for line in log_lines(run) if "is set aside in the error folder after 3 failed tries at the "
                     "node OV@127.0.0.1:%d: the peer refused it with status 0xA700" % proxy.port in line]
            check(len(aside) == 1 and names and names[0] in aside[0], "one: the log says which object went aside "
                  "and why: %r, %r" % (aside, names))
            no_unreachable("one", proxy.port)
        finally:
            proxy.close()
            stop_node(storescp)
        check(job.host.proc.poll() is None, "the host ran throughout")
    finally:
        job.stop()

checks.finish("nodes taking only the default syntax, out of resources for a while, or refusing one object get "
              "what they can take")
