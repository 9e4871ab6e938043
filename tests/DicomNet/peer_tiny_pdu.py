"""dcm_scu stores a 512 KB object to a raw SCP that announces a maximum PDU length of 13 bytes: the
object arrives whole, in PDVs no longer than the floor of 4096-byte PDUs allows (not as half a
million one-byte PDVs), and dcm_scu reports it stored."""
import os, socket, struct, subprocess, sys, tempfile, threading

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import check, command_set, failures, pdata, pdu, read_pdu  # noqa: E402

BIN = os.environ["BIN_DIR"]
FLOOR = 4096


def make_object(path):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.PatientID, ds.Modality = "TINY", "OT"
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = 512, 1024, 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = np.random.default_rng(3).integers(0, 255, 512 * 1024, dtype=np.uint8).tobytes()
    ds.save_as(path, write_like_original=False)


def accept(rq, max_length):
    """An A-ASSOCIATE-AC for the request: every context accepted in its first transfer syntax."""
    body = rq[6:]
    items, at = b"", 68
    while at + 4 <= len(body):
        kind, length = body[at], struct.unpack(">H", body[at + 2:at + 4])[0]
        item = body[at + 4:at + 4 + length]
        if kind == 0x10:
            items += body[at:at + 4 + length]
        elif kind == 0x20:
            sub, syntax = 4, None
            while sub + 4 <= len(item):
                sub_kind, sub_length = item[sub], struct.unpack(">H", item[sub + 2:sub + 4])[0]
                if sub_kind == 0x40 and syntax is None:
                    syntax = item[sub:sub + 4 + sub_length]
                sub += 4 + sub_length
            answer = bytes([item[0], 0, 0, 0]) + syntax
            items += b"\x21\0" + struct.pack(">H", len(answer)) + answer
        at += 4 + length
    uid = b"1.2.3.4"
    user = b"\x51\0\0\x04" + struct.pack(">I", max_length) + b"\x52\0" + struct.pack(">H", len(uid)) + uid
    items += b"\x50\0" + struct.pack(">H", len(user)) + user
    return pdu(2, body[:68] + items)


def command_value(command, number):
    """The value of element (0000,number) of an implicit VR command set."""
    at = 0
    while at + 8 <= len(command):
        group, element, length = struct.unpack("<HHI", command[at:at + 8])
        if element == number:
            return command[at + 8:at + 8 + length]
        at += 8 + length
    return b""


def serve(listener, result):
    conn, _ = listener.accept()
    conn.settimeout(60)
    rq = read_pdu(conn)
    conn.sendall(accept(rq, 13))
    pdvs, data, message_id = [], b"", b"\1\0"
    while True:
        p = read_pdu(conn)
        if not p or p[0] != 4:
            if p and p[0] == 5:
                conn.sendall(pdu(6, b"\0\0\0\0"))
            break
        at = 6
        while at < len(p):
            length = struct.unpack(">I", p[at:at + 4])[0]
            context, control = p[at + 4], p[at + 5]
            value = p[at + 6:at + 4 + length]
            at += 4 + length
            if control & 1:
                message_id = command_value(value, 0x0110)
                continue
            pdvs.append(len(value))
            data += value
            if control & 2:
                # The data set is whole: answer success (the command's message ID is 1 or more).
                rsp = command_set([(0x0002, b"1.2.840.10008.5.1.4.1.1.7"), (0x0100, struct.pack("<H", 0x8001)),
                                   (0x0120, message_id), (0x0800, struct.pack("<H", 0x0101)),
                                   (0x0900, struct.pack("<H", 0))])
                conn.sendall(pdata(context, 0x03, rsp))
    result["pdvs"], result["bytes"] = pdvs, len(data)
    conn.close()


def main():
    work = tempfile.mkdtemp(prefix="peer_tiny_pdu_")
    path = os.path.join(work, "object.dcm")
    make_object(path)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    result = {}
    server = threading.Thread(target=serve, args=(listener, result))
    server.start()
    run = subprocess.run([os.path.join(BIN, "dcm_scu"), "store", "--host", "127.0.0.1", "--port", str(port), "--aec", "TINY",
                          path], capture_output=True, text=True, timeout=120)
    server.join(60)
    listener.close()
    pdvs = result.get("pdvs", [])
    print("dcm_scu: exit %d; %d data PDVs, %d bytes, longest %d" % (run.returncode, len(pdvs), result.get("bytes", 0),
                                                                     max(pdvs or [0])))
    check(run.returncode == 0 and "stored" in run.stdout, "dcm_scu did not report the object stored: %s" % (run.stdout + run.stderr)[-300:])
    check(result.get("bytes", 0) > 512 * 1024, "the data set did not arrive whole: %d bytes" % result.get("bytes", 0))
    check(pdvs and max(pdvs) <= FLOOR - 12 and len(pdvs) <= result["bytes"] // (FLOOR - 12) + 1,
          "the data set came in %d PDVs of at most %d bytes" % (len(pdvs), max(pdvs or [0])))
    subprocess.run(["rm", "-rf", work])
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
