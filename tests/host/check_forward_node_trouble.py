"""Forwarding to nodes that are no plain storescp: the main job's set-up (scripts/main_job.py) runs with
the check as its host and forwards what its Storage SCP receives. Three nodes, one study each:
- storescp +xi, which takes Implicit VR Little Endian only: every object arrives, in that syntax,
  with the pixels that were sent;
- storescp behind a proxy that answers 0xA700 (out of resources, a full disk) to every object for a
  while, then lets them through: every object arrives once, nothing is set aside, and the log says
  the node takes no object and, later, that it takes objects again;
- storescp behind a proxy that answers 0xA700 to objects it has no room for, a nearly full node:
  room for small objects only, then for one of two large ones, then for the other. The large ones
  wait, also while the node takes others, and each arrives once it has room; nothing is set aside;
- the same with small studies coming one after another: the large object is sent again only after
  its own growing pause, not at each object the node takes.
Nothing ever says the node cannot be reached."""
import math
import os
import shutil
import sys
import tempfile
import time

import numpy
import pydicom

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from forward_node import (arrivals, check_delivered, error_files, forward_to, send,  # noqa: E402
                          start_node, stop_node, transfer_copies)
from main_job_run import HostedMainJob, log_lines, write_study  # noqa: E402
from status_proxy import StatusProxy  # noqa: E402

checks = Checks()
check = checks.check
COUNT = 6
# How long the full node answers 0xA700 to everything: many tries of the forwarder, its pause grown
# well past the first ones at the main job's time scale.
FULL_S = 20
# The nearly full node's objects: small ones it has room for, and large ones of 2 MiB of pixels.
SMALL = 3
LARGE_SIDE = 1024
LARGE_BYTES = 1 << 20
# Small studies sent one after another while the node has no room for a large one, and the pause
# after the large one's first refusal for want of room (30 s at the main job's time scale of 15).
STREAM = 12
FIRST_ROOM_PAUSE = 30.0 / 15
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

        # A nearly full node: room for small objects only, then for one large object, then for the
        # other. The large ones wait (0xA700 is the node's want of room, never theirs) and each
        # arrives once the node has room for it; nothing is set aside.
        study, large = os.path.join(scratch, "nearly"), os.path.join(scratch, "nearly-large")
        write_study(study, SMALL, patient_id="node-nearly")
        pixels = numpy.random.default_rng(7).integers(0, 4096, size=(LARGE_SIDE, LARGE_SIDE), dtype=numpy.uint16)
        write_study(large, 2, patient_id="node-nearly-large",
                    fields={"Rows": LARGE_SIDE, "Columns": LARGE_SIDE, "PixelData": pixels.tobytes()})
        for name in sorted(os.listdir(large)):
            shutil.copy(os.path.join(large, name), os.path.join(study, "large-" + name))
        folder, log, node_port, storescp = node_for("nearly")
        room = {"large": 0, "refused": 0}

        def nearly_full(message):
            if len(message) < LARGE_BYTES:
                return False
            if room["large"] > 0:
                room["large"] -= 1
                return False
            room["refused"] += 1
            return True

        def large_arrived():
            return [n for n in arrivals(log) if patient_of(os.path.join(folder, n)) == "node-nearly-large"]

        proxy = StatusProxy(node_port, nearly_full)
        try:
            forward_to(job, check, proxy.port, command=138)
            send(check, port, study)
            check(wait_for(lambda: len(arrivals(log)) >= SMALL and room["refused"] >= 4, timeout=120),
                  "nearly full: the small objects arrived and the large ones were refused: %d arrived, %d refused"
                  % (len(arrivals(log)), room["refused"]))
            check(not error_files(run), "nearly full: nothing was set aside while it had no room: %r" % error_files(run))
            # Room for one: the other is refused again while the node takes objects, and waits.
            refused = room["refused"]
            room["large"] = 1
            check(wait_for(lambda: len(large_arrived()) == 1 and room["refused"] >= refused + 3, timeout=120),
                  "nearly full: one large object arrived and the other was refused again: %r, %d refused"
                  % (large_arrived(), room["refused"] - refused))
            check(not error_files(run), "nearly full: the other large object was not set aside: %r" % error_files(run))
            room["large"] = 1
            check(wait_for(lambda: len(arrivals(log)) >= SMALL + 2 and not transfer_copies(run), timeout=120),
                  "nearly full: every object arrived once the node had room: %d, copies %r, error %r"
                  % (len(arrivals(log)), transfer_copies(run), error_files(run)))
            check_delivered(check, sources(study), folder, log, "nearly full")
            check(not error_files(run), "nearly full: nothing was set aside: %r" % error_files(run))
            no_unreachable("nearly full", proxy.port)
        finally:
            proxy.close()
            stop_node(storescp)
        # A node with room for small objects only while small studies keep coming: the large object
        # it refuses is sent again after its own growing pause (2 s, doubling, at the main job's time
        # scale), not each time the node takes another object; it arrives once the node has room.
        study = os.path.join(scratch, "stream-large")
        write_study(study, 1, patient_id="node-stream-large",
                    fields={"Rows": LARGE_SIDE, "Columns": LARGE_SIDE, "PixelData": pixels.tobytes()})
        folder, log, node_port, storescp = node_for("stream")
        room = {"large": 0, "refused": 0}
        proxy = StatusProxy(node_port, nearly_full)
        try:
            forward_to(job, check, proxy.port, command=138)
            send(check, port, study)
            check(wait_for(lambda: room["refused"] >= 1, timeout=120), "stream: the large object was refused")
            began = time.monotonic()
            for i in range(STREAM):
                small = os.path.join(scratch, "stream-%d" % i)
                write_study(small, 1, patient_id="node-stream-%d" % i)
                send(check, port, small)
                check(wait_for(lambda: len(arrivals(log)) >= i + 1, timeout=60), "stream: small study %d arrived" % i)
            span = time.monotonic() - began
            # One send at the start of the span, then one per pause that fits in it.
            most = 2 + int(math.log2(span / FIRST_ROOM_PAUSE + 1))
            print("stream: the large object was refused %d times in %.0f s" % (room["refused"], span))
            check(room["refused"] <= most, "stream: the large object was sent at most %d times in %.0f s while %d small "
                  "studies went: %d" % (most, span, STREAM, room["refused"]))
            room["large"] = 1
            check(wait_for(lambda: len(arrivals(log)) >= STREAM + 1 and not transfer_copies(run), timeout=120),
                  "stream: the large object arrived once the node had room: %d, copies %r"
                  % (len(arrivals(log)), transfer_copies(run)))
            check(not error_files(run), "stream: nothing was set aside: %r" % error_files(run))
        finally:
            proxy.close()
            stop_node(storescp)
        check(job.host.proc.poll() is None, "the host ran throughout")
    finally:
        job.stop()

checks.finish("nodes taking only the default syntax, out of resources for a while, or nearly full get every "
              "object once they can take it")
