"""Peer addresses cannot shut others out of dcm_scp (256 places, the default share per address):
- from each of 127.0.0.2 ... 127.0.0.6, 20 connections that connect and stay silent and 40 that
  ask for an association and stay idle, as devices leaking connections would: every request
  is answered at once (accepted, or the connection closed), none is left waiting in the system's
  queue, and no address holds more than its share;
- while the flood holds its places, storescu from 127.0.0.1 stores 20 slices at its first try
  (a device would try again every 2 s while refused: the check allows that to say how long it
  took, and fails all the same);
- an association from 127.0.0.3 that sends a P-DATA-TF PDU a byte every 0.4 s ends at the PDU
  deadline (the 2 s time-out), though no single read waits that long."""
import os, shutil, socket, struct, subprocess, sys, tempfile, time

import pydicom
import pydicom.data
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import DcmScp, associate_rq, check, failures, read_pdu  # noqa: E402

BIN = os.environ["BIN_DIR"]
ENV = dict(os.environ, TCP_NODELAY="1")
# The default share of one address (LDcmNetConfig::MaxConnectionsPerAddress).
SHARE = 16
FLOODERS = ["127.0.0.%d" % i for i in range(2, 7)]
SILENT, IDLE = 20, 40
DEVICE_DEADLINE = 20


def connect_from(address, port):
    s = socket.socket()
    s.bind((address, 0))
    s.settimeout(3)
    s.connect(("127.0.0.1", port))
    return s


def flood(port, address):
    """SILENT connections from address that send nothing and IDLE that ask for an association and
    are left idle, every third one silent. Returns (silent sockets, accepted associations,
    unanswered requests)."""
    request = associate_rq()
    silent, associated, unanswered = [], [], []
    for i in range(SILENT + IDLE):
        try:
            s = connect_from(address, port)
        except OSError:
            continue
        if i % 3 == 0:
            silent.append(s)
            continue
        try:
            s.sendall(request)
            answer = read_pdu(s)
        except socket.timeout:
            unanswered.append(s)
            continue
        except OSError:
            answer = b""
        if answer.startswith(b"\x02"):
            associated.append(s)
        else:
            s.close()
    return silent, associated, unanswered


def still_held(sockets):
    """How many of the sockets the SCP has neither closed nor aborted."""
    alive = 0
    for s in sockets:
        s.setblocking(False)
        try:
            s.recv(1)  # the close, or an A-ABORT: no longer held either way
        except BlockingIOError:
            alive += 1
        except OSError:
            pass
    return alive


def store_as_device(port, slices, scp):
    """Runs storescu until the SCP took every slice or the deadline passed; the seconds taken (None
    when it never took them) and the number of tries."""
    start = time.time()
    tries, last = 0, ""
    while time.time() - start < DEVICE_DEADLINE:
        tries += 1
        try:
            run = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port)] + slices, env=ENV,
                                 capture_output=True, text=True, errors="replace",
                                 timeout=max(1, DEVICE_DEADLINE - (time.time() - start)))
        except subprocess.TimeoutExpired:
            break
        last = (run.stdout + run.stderr)[-300:]
        if run.returncode == 0 and len(scp.stored()) == len(slices):
            print("storescu: stored after %d tries in %.1f s" % (tries, time.time() - start))
            return time.time() - start, tries
        time.sleep(2)
    print("storescu: %d tries in %.1f s, none stored everything; last: %s" % (tries, time.time() - start, last))
    return None, tries


def trickle(port, timeout_s):
    """Seconds until the SCP ended an association whose P-DATA-TF comes a byte every 0.4 s, or None."""
    s = socket.socket()
    s.bind(("127.0.0.3", 0))
    s.connect(("127.0.0.1", port))
    s.sendall(associate_rq())
    if not read_pdu(s).startswith(b"\x02"):
        check(False, "the trickling peer's association was not accepted")
        return None
    body = struct.pack(">IBB", 101, 1, 0x03) + bytes(100)
    data = struct.pack(">BBI", 4, 0, len(body)) + body
    s.settimeout(0.4)
    start = time.time()
    try:
        for b in data:
            if time.time() - start > timeout_s:
                break
            s.send(bytes([b]))
            try:
                s.recv(64)  # an A-ABORT or the close: either way the SCP ended the association
                return time.time() - start
            except socket.timeout:
                pass
    except OSError:
        return time.time() - start
    finally:
        s.close()
    return None


def main():
    work = tempfile.mkdtemp(prefix="strandel-fair-")
    # The Storage SCP's own time-outs: idle associations stay a minute, silent connections 30 s.
    flooded = DcmScp(BIN, work, "flooded")
    strict = DcmScp(BIN, work, "strict", "--timeout", "2000")
    held = []
    try:
        ct = pydicom.dcmread(pydicom.data.get_testdata_file("CT_small.dcm"))
        study, series = generate_uid(), generate_uid()
        slices = []
        for i in range(20):
            ct.SOPInstanceUID = ct.file_meta.MediaStorageSOPInstanceUID = generate_uid()
            ct.StudyInstanceUID, ct.SeriesInstanceUID, ct.InstanceNumber = study, series, i + 1
            path = os.path.join(work, "slice%02d.dcm" % i)
            ct.save_as(path)
            slices.append(path)

        associations = []
        start = time.time()
        for address in FLOODERS:
            silent, associated, unanswered = flood(flooded.port, address)
            held += silent + associated + unanswered
            associations += associated
            print("flood from %s: %d silent and %d association requests: %d accepted, %d unanswered" %
                  (address, SILENT, IDLE, len(associated), len(unanswered)))
            check(not unanswered, "%d association requests from %s were left unanswered" % (len(unanswered), address))
            check(len(associated) <= SHARE, "%s holds %d associations, more than its share of %d" %
                  (address, len(associated), SHARE))
        print("flood of %d connections from %d addresses took %.1f s" %
              ((SILENT + IDLE) * len(FLOODERS), len(FLOODERS), time.time() - start))

        took, tries = store_as_device(flooded.port, slices, flooded)
        check(took is not None, "storescu from 127.0.0.1 was not served within %d s of the flood" % DEVICE_DEADLINE)
        check(tries == 1, "storescu from 127.0.0.1 needed %d tries, not its first" % tries)
        alive = still_held(associations)
        print("the flood still holds %d of its %d associations" % (alive, len(associations)))
        check(alive == len(associations), "the SCP dropped idle associations of the flood to serve the device")

        ended = trickle(strict.port, 10)
        print("trickling P-DATA-TF: %s" % ("ended after %.1f s" % ended if ended is not None else "still open after 10 s"))
        check(ended is not None and ended < 8, "the trickling association outlived the 2 s PDU deadline")
    finally:
        for s in held:
            s.close()
        flooded.stop()
        strict.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
