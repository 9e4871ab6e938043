"""The storage forwarder's node in the host checks: storescp started by the check, the queued copies
below the run's transfer folder, the error folder, and what reached the node (each object once, with
the pixels that were sent, read with pydicom)."""
import collections
import os
import subprocess
import time

import numpy
import pydicom

from main_job_run import DCMTK, log_lines


def transfer_copies(run):
    """The queued copies below the run's transfer folder, in the forwarder's order (by path)."""
    found = []
    for top, _, names in os.walk(run):
        if os.path.basename(top) == "transfer" or "/transfer/" in top + "/":
            found += [os.path.join(top, n) for n in names if n.endswith(".dcm")]
    return sorted(found)


def error_files(run):
    return [os.path.join(top, n) for top, _, names in os.walk(run) if os.path.basename(top) == "error"
            for n in names]


def sop_of(path):
    return str(pydicom.dcmread(path, stop_before_pixels=True).SOPInstanceUID)


def listening(port):
    """Whether a socket listens on the loopback port, read from the kernel's table (a probe connection
    would reach the node as an association that never came)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as rows:
                next(rows)
                for row in rows:
                    local, state = row.split()[1], row.split()[3]
                    if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                        return True
        except OSError:
            pass
    return False


def start_node(folder, port, log, options=()):
    """storescp as the node (AE title "OV"), its verbose lines appended to log; returns once it
    listens, so that a forwarder pointed at it next does not find it away on a busy machine."""
    with open(log, "a") as out:
        proc = subprocess.Popen(["storescp", "-v", "-aet", "OV", "-od", folder, "-fe", ".dcm"] + list(options) +
                                [str(port)], env=DCMTK, stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 30
    while not listening(port) and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    return proc


def stop_node(proc):
    proc.kill()
    proc.wait()


def forward_to(job, check, port, command=137):
    """Forwarding on towards storescp at the port (137 with "startup", or 138); the reply."""
    fields = {"ip": "127.0.0.1", "port": str(port), "AE": "OV", "CTCallBack": True, "2DCallBack": True}
    reply = job.execute(dict(fields, command=command, **({"startup": True} if command == 137 else {})))
    check(reply is not None and ("(127.0.0.1 : %d)" % port) in reply.get("message", ""),
          "%d to port %d: %r" % (command, port, reply))
    return reply


def send(check, port, folder):
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder], env=DCMTK,
                          capture_output=True, text=True)
    check(sent.returncode == 0, "storescu: %s" % sent.stderr)


def failed_tries(run, name):
    """The tries of the queued copy of that name the forwarder counted as failed, by its log lines
    (a try in the node's outage counts for no object)."""
    return sum("Storage failed: " in line and line.rstrip().endswith("/" + name) for line in log_lines(run))


def arrivals(log):
    """The files storescp stored, in the order it stored them (its verbose line per object)."""
    if not os.path.exists(log):
        return []
    marker = "storing DICOM file: "
    with open(log) as f:
        return [os.path.basename(line.split(marker, 1)[1].strip()) for line in f if marker in line]


def associations(log, ended=False):
    """The associations storescp accepted (ended: those that ended, released, aborted by the peer or
    by storescp on a failed exchange), by its verbose lines."""
    if not os.path.exists(log):
        return 0
    marks = ("Association Release", "Association Abort", "aborting association") if ended else ("Association Received",)
    with open(log) as f:
        return sum(any(mark in line for mark in marks) for line in f)


def check_delivered(check, sources, node, log, what, left_out=()):
    """Each source object arrived once, with its pixels (the intake gives objects UIDs of their own:
    they are known by Patient ID and Instance Number); objects of the Patient IDs left out are not
    counted."""
    by_sop = collections.Counter()
    received = {}
    for name in arrivals(log):
        ds = pydicom.dcmread(os.path.join(node, name))
        if str(ds.PatientID) in left_out:
            continue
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
