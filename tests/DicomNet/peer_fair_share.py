"""One address cannot shut the others out of dcm_scp (256 places):
- 300 connections from 127.0.0.2, opened one after another, ask for an association and then stay
  idle, as a device leaking connections would: every one is answered at once, at most all but an
  eighth of the places accepted and the rest closed, none left waiting in the system's queue;
- meanwhile storescu stores 20 slices from 127.0.0.1 within seconds;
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
PLACES = 256
MOST = PLACES - PLACES // 8


def flood(port, count, patience):
    """count connections from 127.0.0.2, opened one after another, each asking for an association
    and then left idle. Returns (accepted sockets, how many were closed or refused, unanswered
    sockets); the flood stops early once patience connections went unanswered for 3 s each.
    The sockets returned stay open."""
    request = associate_rq()
    accepted, closed, unanswered = [], 0, []
    for _ in range(count):
        if len(unanswered) >= patience:
            break
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.settimeout(3)
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(request)
            answer = s.recv(1)
        except socket.timeout:
            unanswered.append(s)
            continue
        except OSError:
            answer = b""
        if answer == b"\x02":
            accepted.append(s)
        else:
            closed += 1
            s.close()
    return accepted, closed, unanswered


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
    flooded = DcmScp(BIN, work, "flooded", "--timeout", "20000")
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

        start = time.time()
        accepted, closed, unanswered = flood(flooded.port, 300, 5)
        held = accepted + unanswered
        print("flood of 300 from 127.0.0.2: %d accepted, %d closed, %d unanswered after %.1f s" %
              (len(accepted), closed, len(unanswered), time.time() - start))
        check(not unanswered, "%d connections of the flood were left unanswered" % len(unanswered))
        check(len(accepted) <= MOST, "one address holds %d associations, more than %d" % (len(accepted), MOST))
        start = time.time()
        try:
            store = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(flooded.port)] + slices, env=ENV,
                                   capture_output=True, text=True, errors="replace", timeout=12)
            took = time.time() - start
            print("storescu of 20 slices during the flood: exit %d after %.1f s, %d stored" %
                  (store.returncode, took, len(flooded.stored())))
            check(store.returncode == 0 and len(flooded.stored()) == 20, "storescu during the flood failed: %s" %
                  (store.stdout + store.stderr)[-400:])
        except subprocess.TimeoutExpired:
            check(False, "storescu during the flood was not answered within 12 s")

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
