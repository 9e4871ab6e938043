"""Normalized services of our SCP (dcm_scp) for a client that builds its commands and data sets with
pydicom and speaks the upper layer over a raw socket, one SCP (and one refusing SCP) per batch:
- MPPS create in progress (any case) is passed on and gets a real UID when it carries none; any
  other step status gets 0x0106 and is not passed on; an N-SET of a malformed UID gets 0x0117;
- MPPS, GP performed and scheduled steps and instance availability are answered with success, or
  0x0110 (an N-service's processing failure) when the application refuses;
- storage commitment gets its N-ACTION response, then an event report with the request's message
  ID, event type 1 or 2 by the result, and the result set; a refusal gets 0x0110;
- event reports from the peer are answered; requests of a class no service takes get 0x0122;
- result sets larger than the peer's maximum PDU length come in fragments that fit it;
- a command of no known kind ends the association with an A-ABORT."""
import io, os, re, signal, socket, struct, subprocess, sys, tempfile, time
import warnings
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.filereader import read_dataset
from pydicom.filewriter import write_dataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

warnings.simplefilter("ignore")
BIN = os.environ["BIN_DIR"]
IMPLICIT = "1.2.840.10008.1.2"
MPPS, GPPPS, GPSPS = "1.2.840.10008.3.1.2.3.3", "1.2.840.10008.5.1.4.32.3", "1.2.840.10008.5.1.4.32.2"
AVAILABILITY, COMMITMENT = "1.2.840.10008.5.1.4.33", "1.2.840.10008.1.20.1"
FILM_SESSION, FILM_BOX = "1.2.840.10008.5.1.1.1", "1.2.840.10008.5.1.1.2"
CLASSES = [MPPS, GPPPS, GPSPS, AVAILABILITY, COMMITMENT, FILM_SESSION, FILM_BOX]
UID_RE = re.compile(r"^[0-9]+(\.[0-9]+)*$")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import check, fail, failures, free_port  # noqa: E402


def encode(ds):
    fp = pydicom.filebase.DicomBytesIO()
    fp.is_little_endian, fp.is_implicit_VR = True, True
    write_dataset(fp, ds)
    return fp.getvalue()


def decode(data):
    return read_dataset(io.BytesIO(data), is_implicit_VR=True, is_little_endian=True)


def command(**fields):
    ds = Dataset()
    for key, value in fields.items():
        setattr(ds, key, value)
    body = encode(ds)
    group = Dataset()
    group.CommandGroupLength = len(body)
    return encode(group) + body


class Association:
    def __init__(self, port, max_pdu=16384):
        self.sock = socket.create_connection(("127.0.0.1", port), 10)
        self.sock.settimeout(10)
        self.max_pdu = max_pdu
        self.contexts = {}
        items = b"\x10\x00" + struct.pack(">H", 21) + b"1.2.840.10008.3.1.1.1"
        for i, uid in enumerate(CLASSES):
            cid = 2 * i + 1
            self.contexts[uid] = cid
            abstract = b"\x30\x00" + struct.pack(">H", len(uid)) + uid.encode()
            ts = b"\x40\x00" + struct.pack(">H", len(IMPLICIT)) + IMPLICIT.encode()
            body = bytes([cid, 0, 0, 0]) + abstract + ts
            items += b"\x20\x00" + struct.pack(">H", len(body)) + body
        user = b"\x51\x00\x00\x04" + struct.pack(">I", max_pdu)
        items += b"\x50\x00" + struct.pack(">H", len(user)) + user
        body = struct.pack(">HH", 1, 0) + b"STORAGE_AE".ljust(16) + b"NSCU".ljust(16) + b"\x00" * 32 + items
        self.sock.sendall(struct.pack(">BBI", 1, 0, len(body)) + body)
        pdu_type, _ = self.read_pdu()
        if pdu_type != 2:
            raise RuntimeError("association not accepted")

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("connection closed")
            data += chunk
        return data

    def read_pdu(self):
        pdu_type, _, length = struct.unpack(">BBI", self.read_exact(6))
        return pdu_type, self.read_exact(length)

    def send_pdv(self, cid, control, data):
        pdv = struct.pack(">IBB", len(data) + 2, cid, control) + data
        self.sock.sendall(struct.pack(">BBI", 4, 0, len(pdv)) + pdv)

    def send(self, sop_class, cmd, data=None):
        cid = self.contexts[sop_class]
        self.send_pdv(cid, 3, cmd)
        if data is not None:
            self.send_pdv(cid, 2, encode(data))

    def receive(self):
        """One message: (command, data set or None, sizes of the PDUs that carried it)."""
        cmd, data, sizes = b"", b"", []
        command_done = False
        while True:
            pdu_type, body = self.read_pdu()
            if pdu_type != 4:
                return pdu_type, None, sizes
            sizes.append(len(body) + 6)
            offset = 0
            while offset < len(body):
                length, _cid, control = struct.unpack(">IBB", body[offset:offset + 6])
                value = body[offset + 6:offset + 4 + length]
                offset += 4 + length
                if control & 1:
                    cmd += value
                    if control & 2:
                        command_done = True
                        parsed = decode(cmd)
                        if parsed.CommandDataSetType == 0x0101:
                            return parsed, None, sizes
                else:
                    data += value
                    if control & 2 and command_done:
                        return decode(cmd), decode(data), sizes

    def release(self):
        self.sock.sendall(struct.pack(">BBI", 5, 0, 4) + b"\x00" * 4)
        try:
            self.read_pdu()
        except Exception:
            pass
        self.sock.close()


def attributes(**fields):
    ds = Dataset()
    for key, value in fields.items():
        setattr(ds, key, value)
    return ds


def commitment_request(refs):
    ds = Dataset()
    ds.TransactionUID = generate_uid()
    ds.ReferencedSOPSequence = []
    for sop_class, sop_instance in refs:
        item = Dataset()
        item.ReferencedSOPClassUID, item.ReferencedSOPInstanceUID = sop_class, sop_instance
        ds.ReferencedSOPSequence.append(item)
    return ds


def make_object(path):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    uid = generate_uid()
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = uid
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.SOPClassUID, ds.SOPInstanceUID, ds.PatientID = "1.2.840.10008.5.1.4.1.1.7", uid, "P1"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return uid


class Scp:
    def __init__(self, work, name, *options):
        self.port = free_port()
        self.log = open(os.path.join(work, name + ".log"), "w+")
        self.proc = subprocess.Popen([os.path.join(BIN, "dcm_scp"), "--port", str(self.port), "--aet", "STORAGE_AE", "--out",
                                      os.path.join(work, name)] + list(options), stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)

    def lines(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read().splitlines()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def status_of(a, sop_class, cmd, data=None):
    a.send(sop_class, cmd, data)
    rsp, _, _ = a.receive()
    return rsp


def main():
    work = tempfile.mkdtemp(prefix="peer_norm_")
    data_dir = os.path.join(work, "data")
    os.makedirs(data_dir)
    held = [make_object(os.path.join(data_dir, "o%d.dcm" % i)) for i in range(40)]
    ours = Scp(work, "ours", "--data", data_dir)
    refusing = Scp(work, "refusing", "--data", data_dir, "--refuse-normalized")
    try:
        a = Association(ours.port)
        step = generate_uid()
        # MPPS create: without a UID of its own, in progress in either case, and completed.
        rsp = status_of(a, MPPS, command(AffectedSOPClassUID=MPPS, CommandField=0x0140, MessageID=1, CommandDataSetType=0),
                        attributes(PerformedProcedureStepStatus="IN PROGRESS"))
        check(rsp.Status == 0 and UID_RE.match(str(rsp.get("AffectedSOPInstanceUID", ""))) and len(rsp.AffectedSOPInstanceUID) <= 64,
              "MPPS create without UID: %s" % rsp)
        made = str(rsp.get("AffectedSOPInstanceUID", ""))
        for text, status in (("in progress", 0x0000), ("COMPLETED", 0x0106)):
            rsp = status_of(a, MPPS, command(AffectedSOPClassUID=MPPS, CommandField=0x0140, MessageID=2, CommandDataSetType=0,
                                             AffectedSOPInstanceUID=generate_uid()), attributes(PerformedProcedureStepStatus=text))
            check(rsp.Status == status and rsp.MessageIDBeingRespondedTo == 2, "MPPS create %r: status 0x%04x" % (text, rsp.Status))
        # MPPS set: a real UID, and a malformed one that never reaches the application.
        for uid, status in ((step, 0x0000), ("1..2", 0x0117)):
            rsp = status_of(a, MPPS, command(RequestedSOPClassUID=MPPS, CommandField=0x0120, MessageID=3, CommandDataSetType=0,
                                             RequestedSOPInstanceUID=uid), attributes(PerformedProcedureStepStatus="COMPLETED"))
            check(rsp.Status == status, "MPPS set %s: status 0x%04x" % (uid, rsp.Status))
        # General-purpose steps and instance availability.
        cases = [(GPPPS, dict(AffectedSOPClassUID=GPPPS, CommandField=0x0140, AffectedSOPInstanceUID=generate_uid())),
                 (GPPPS, dict(RequestedSOPClassUID=GPPPS, CommandField=0x0120, RequestedSOPInstanceUID=step)),
                 (GPSPS, dict(RequestedSOPClassUID=GPSPS, CommandField=0x0130, RequestedSOPInstanceUID=step, ActionTypeID=1)),
                 (AVAILABILITY, dict(AffectedSOPClassUID=AVAILABILITY, CommandField=0x0140, AffectedSOPInstanceUID=generate_uid()))]
        for sop_class, fields in cases:
            rsp = status_of(a, sop_class, command(MessageID=4, CommandDataSetType=0, **fields), attributes(PatientID="P1"))
            check(rsp.Status == 0, "%s 0x%04x: status 0x%04x" % (sop_class, fields["CommandField"], rsp.Status))
        lines = ours.lines()
        check(sum(1 for l in lines if l.startswith("mpps-create")) == 2, "MPPS creates passed on: %s" % lines)
        check("mpps-create " + made in lines, "the new MPPS UID reached the application")
        check(sum(1 for l in lines if l.startswith("mpps-set")) == 1, "MPPS sets passed on: %s" % lines)
        for what in ("gppps-create", "gppps-set", "gpsps-action", "instance-availability"):
            check(any(l.startswith(what) for l in lines), what + " not passed on")

        # Storage commitment: all held (event type 1), then one missing (event type 2).
        for refs, event in (([(held[0], 1), (held[1], 1)], 1), ([(held[2], 1), (generate_uid(), 0)], 2)):
            request = commitment_request([("1.2.840.10008.5.1.4.1.1.7", uid) for uid, _ in refs])
            a.send(COMMITMENT, command(RequestedSOPClassUID=COMMITMENT, CommandField=0x0130, MessageID=7, CommandDataSetType=0,
                                       RequestedSOPInstanceUID="1.2.840.10008.1.20.1.1", ActionTypeID=1), request)
            rsp, _, _ = a.receive()
            check(rsp.CommandField == 0x8130 and rsp.Status == 0, "commitment N-ACTION-RSP: %s" % rsp)
            report, result, _ = a.receive()
            check(report.CommandField == 0x0100 and report.EventTypeID == event and report.MessageID == 7,
                  "commitment report: %s" % report)
            committed = len(result.get("ReferencedSOPSequence", []))
            failed = len(result.get("FailedSOPSequence", []))
            expected = sum(1 for _, ok in refs if ok)
            check(result.TransactionUID == request.TransactionUID and committed == expected and failed == len(refs) - expected,
                  "commitment result: %s" % result)
            a.send(COMMITMENT, command(AffectedSOPClassUID=COMMITMENT, CommandField=0x8100, MessageIDBeingRespondedTo=7,
                                       CommandDataSetType=0x0101, Status=0, EventTypeID=event))
        # An event report from the peer is answered.
        rsp = status_of(a, COMMITMENT, command(AffectedSOPClassUID=COMMITMENT, CommandField=0x0100, MessageID=8,
                                               CommandDataSetType=0, EventTypeID=1,
                                               AffectedSOPInstanceUID="1.2.840.10008.1.20.1.1"), commitment_request([]))
        check(rsp.CommandField == 0x8100 and rsp.Status == 0, "event report answer: %s" % rsp)
        # Classes no service takes for the command.
        for sop_class, fields in ((FILM_BOX, dict(RequestedSOPClassUID=FILM_BOX, CommandField=0x0110)),
                                  (FILM_SESSION, dict(RequestedSOPClassUID=FILM_SESSION, CommandField=0x0110))):
            rsp = status_of(a, sop_class, command(MessageID=9, CommandDataSetType=0x0101, RequestedSOPInstanceUID=generate_uid(),
                                                  **fields))
            check(rsp.Status == 0x0122 and rsp.MessageIDBeingRespondedTo == 9, "unserved 0x%04x: %s" % (fields["CommandField"], rsp))
        # A command of no known kind: A-ABORT.
        a.send(MPPS, command(AffectedSOPClassUID=MPPS, CommandField=0x0FF0, MessageID=10, CommandDataSetType=0x0101))
        pdu_type, _, _ = a.receive()
        check(pdu_type == 7, "unknown command answered with PDU type %s" % pdu_type)
        a.sock.close()

        # A maximum PDU length below the floor of 4096 bytes: the result set comes in fragments of the
        # floor's size.
        small = Association(ours.port, max_pdu=1024)
        small.send(COMMITMENT, command(RequestedSOPClassUID=COMMITMENT, CommandField=0x0130, MessageID=1, CommandDataSetType=0,
                                       RequestedSOPInstanceUID="1.2.840.10008.1.20.1.1", ActionTypeID=1),
                   commitment_request([("1.2.840.10008.5.1.4.1.1.7", uid) for uid in held]))
        small.receive()
        _, result, sizes = small.receive()
        check(len(sizes) > 1 and max(sizes) <= 4096 and max(sizes) > 1024, "fragments of the result set: %s" % sizes)
        check(len(result.ReferencedSOPSequence) == len(held), "fragmented result holds %d items" % len(result.ReferencedSOPSequence))
        small.release()

        # An application that refuses.
        r = Association(refusing.port)
        rsp = status_of(r, MPPS, command(AffectedSOPClassUID=MPPS, CommandField=0x0140, MessageID=1, CommandDataSetType=0,
                                         AffectedSOPInstanceUID=generate_uid()), attributes(PerformedProcedureStepStatus="IN PROGRESS"))
        check(rsp.Status == 0x0110, "refused MPPS create: 0x%04x" % rsp.Status)
        rsp = status_of(r, GPSPS, command(RequestedSOPClassUID=GPSPS, CommandField=0x0130, MessageID=2, CommandDataSetType=0,
                                          RequestedSOPInstanceUID=step, ActionTypeID=1), attributes(PatientID="P1"))
        check(rsp.Status == 0x0110, "refused GP-SPS action: 0x%04x" % rsp.Status)
        rsp = status_of(r, COMMITMENT, command(RequestedSOPClassUID=COMMITMENT, CommandField=0x0130, MessageID=3, CommandDataSetType=0,
                                               RequestedSOPInstanceUID="1.2.840.10008.1.20.1.1", ActionTypeID=1),
                        commitment_request([("1.2.840.10008.5.1.4.1.1.7", held[0])]))
        check(rsp.CommandField == 0x8130 and rsp.Status == 0x0110, "refused commitment: %s" % rsp)
        r.release()
    finally:
        ours.stop()
        refusing.stop()
    if failures:
        print("%d failures; logs in %s" % (len(failures), work))
        return 1
    subprocess.run(["rm", "-rf", work])
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
