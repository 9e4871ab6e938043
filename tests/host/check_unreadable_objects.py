"""Objects no reader can open are refused by dcm_scp and by the main job (scripts/main_job.py) with
0xC000, and a sound one of the same kind is stored. pydicom writes CT_small in Explicit VR Little
Endian with a Referenced Image Sequence; each case then breaks one thing in the bytes: a VR code
that is no VR, an item delimiter written as a sequence delimiter, a tag where an item belongs,
swapped delimiters, a value that runs past its item of defined length. Before sending, the check
makes sure that dcmdump or pydicom cannot read the case (so the case is one no reader can open).
The data sets go over one raw association per SCP (storescu would not send what it cannot read)."""
import os
import struct
import subprocess
import sys
import tempfile
import warnings

import pydicom
import pydicom.data
from pydicom.dataset import Dataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset, write_file_meta_info
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "tests", "DicomNet"))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import MainJob, stored_numbers  # noqa: E402
from peer_support import EXPLICIT, DcmScp, associate_rq, command_set, pdata, read_pdu, response_status  # noqa: E402

checks = Checks()
check = checks.check
CT = "1.2.840.10008.5.1.4.1.1.2"
ITEM, ITEM_END, SEQUENCE_END = b"\xfe\xff\x00\xe0", b"\xfe\xff\x0d\xe0", b"\xfe\xff\xdd\xe0"


def body(patient_id, defined_item=False):
    """CT_small's data set in Explicit VR Little Endian under a new instance UID, with one
    Referenced Image Sequence item (of undefined length unless defined_item); its bytes and UID."""
    ds = pydicom.dcmread(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm"))
    ds.SOPInstanceUID = generate_uid()
    ds.PatientID = patient_id
    item = Dataset()
    item.ReferencedSOPClassUID, item.ReferencedSOPInstanceUID = CT, generate_uid()
    ds.ReferencedImageSequence = Sequence([item])
    ds["ReferencedImageSequence"].is_undefined_length = not defined_item
    item.is_undefined_length_sequence_item = not defined_item
    out = DicomBytesIO()
    out.is_little_endian, out.is_implicit_VR = True, False
    write_dataset(out, ds)
    return bytearray(out.getvalue()), ds.SOPInstanceUID


def sequence_at(data):
    """Where the Referenced Image Sequence's header starts."""
    at = data.find(struct.pack("<HH", 0x0008, 0x1140) + b"SQ")
    assert at >= 0
    return at


def no_vr(data):
    at = data.find(struct.pack("<HH", 0x0010, 0x0010) + b"PN")
    assert at >= 0
    data[at + 4:at + 6] = b"QZ"
    return data


def item_end_as_sequence_end(data):
    at = data.find(ITEM_END, sequence_at(data))
    assert at >= 0
    data[at:at + 4] = SEQUENCE_END
    return data


def tag_for_item(data):
    at = data.find(ITEM, sequence_at(data))
    assert at >= 0
    data[at:at + 4] = struct.pack("<HH", 0x0008, 0x0050)
    return data


def swapped_delimiters(data):
    item_end = data.find(ITEM_END, sequence_at(data))
    sequence_end = data.find(SEQUENCE_END, item_end)
    assert 0 <= item_end < sequence_end
    data[item_end:item_end + 4], data[sequence_end:sequence_end + 4] = SEQUENCE_END, ITEM_END
    return data


def value_past_item(data):
    """The item's last value claims 4 bytes more than the item holds."""
    at = data.find(ITEM, sequence_at(data))
    item_length = struct.unpack("<I", data[at + 4:at + 8])[0]
    end = at + 8 + item_length
    # The last element of the item: (0008,1155) UI, a 2-byte length.
    last = data.rfind(struct.pack("<HH", 0x0008, 0x1155) + b"UI", at, end)
    assert at >= 0 and last >= 0
    length = struct.unpack("<H", data[last + 6:last + 8])[0]
    data[last + 6:last + 8] = struct.pack("<H", length + 4)
    return data


CASES = [  # name, defined-length item, mutation
    ("VR code that is no VR", False, no_vr),
    ("item delimiter written as a sequence delimiter", False, item_end_as_sequence_end),
    ("tag where an item belongs", False, tag_for_item),
    ("swapped delimiters", False, swapped_delimiters),
    ("value past the end of its item of defined length", True, value_past_item),
]


def unreadable(data, sop, scratch, name):
    """True when dcmdump or pydicom cannot read the object (written as a file with its meta)."""
    meta = Dataset()
    meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID = CT, sop
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    path = os.path.join(scratch, name.replace(" ", "_") + ".dcm")
    out = DicomBytesIO()
    out.is_little_endian, out.is_implicit_VR = True, False
    write_file_meta_info(out, meta)
    with open(path, "wb") as f:
        f.write(b"\0" * 128 + b"DICM" + out.getvalue() + bytes(data))
    dump = subprocess.run(["dcmdump", "-q", path], capture_output=True, text=True, errors="replace")
    dcmdump_fails = dump.returncode != 0 or "E:" in dump.stdout + dump.stderr
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pydicom.dcmread(path).walk(lambda ds, e: e.value)
        pydicom_fails = False
    except Exception:
        pydicom_fails = True
    return dcmdump_fails or pydicom_fails, "dcmdump %s, pydicom %s" % (
        "fails" if dcmdump_fails else "reads it", "fails" if pydicom_fails else "reads it")


def store_all(port, objects):
    """Sends each (data set, instance) on one association with CT in Explicit VR Little Endian on
    context 3; the status of each answer (None when none came)."""
    import socket
    s = socket.create_connection(("127.0.0.1", port), 10)
    statuses = []
    try:
        s.sendall(associate_rq(contexts=((3, CT.encode(), EXPLICIT),)))
        answer = read_pdu(s)
        if not answer.startswith(b"\x02"):
            return [None] * len(objects)
        for data, sop in objects:
            command = command_set([(0x0002, CT.encode()), (0x0100, struct.pack("<H", 1)),
                                   (0x0110, struct.pack("<H", 1)), (0x0700, struct.pack("<H", 0)),
                                   (0x0800, struct.pack("<H", 0x0102)), (0x1000, sop.encode())])
            s.sendall(pdata(3, 0x03, command))
            fragments = [bytes(data[at:at + 16000]) for at in range(0, len(data), 16000)]
            for i, fragment in enumerate(fragments):
                s.sendall(pdata(3, 0x02 if i == len(fragments) - 1 else 0x00, fragment))
            s.settimeout(30)
            statuses.append(response_status(read_pdu(s)))
        s.sendall(bytes([5, 0, 0, 0, 0, 4, 0, 0, 0, 0]))  # A-RELEASE-RQ
        read_pdu(s)
    finally:
        s.close()
    return statuses


with tempfile.TemporaryDirectory() as scratch:
    objects, names = [], []
    for n, (name, defined, mutate) in enumerate(CASES):
        data, sop = body("unreadable-%d" % n, defined)
        data = mutate(data)
        cannot, readers = unreadable(data, sop, scratch, name)
        print("%s: %s" % (name, readers))
        check(cannot, "%s: a reader can open it (%s), so it is no case" % (name, readers))
        objects.append((data, sop))
        names.append(name)
    sound, sound_sop = body("sound")
    objects.append((sound, sound_sop))
    names.append("sound object")
    expected = [0xC000] * len(CASES) + [0x0000]

    scp = DcmScp(os.environ["BIN_DIR"], scratch, "dcm_scp")
    run, port = os.path.join(scratch, "run"), free_port()
    job = MainJob(run, port, os.path.join(scratch, "main_job.err"), check)
    try:
        print("| case | dcm_scp | main job |")
        got_scp, got_job = store_all(scp.port, objects), store_all(port, objects)
        for name, want, a, b in zip(names, expected, got_scp, got_job):
            show = lambda status: "none" if status is None else "0x%04X" % status  # noqa: E731
            print("| %s | %s | %s |" % (name, show(a), show(b)))
            check(a == want, "dcm_scp answered %s with %s, not 0x%04X" % (name, show(a), want))
            check(b == want, "the main job answered %s with %s, not 0x%04X" % (name, show(b), want))
        kept = [str(pydicom.dcmread(line.split()[1], stop_before_pixels=True).SOPInstanceUID) for line in scp.stored()]
        check(kept == [sound_sop], "dcm_scp stored only the sound object: %r" % scp.stored())
        check(wait_for(lambda: "sound" in stored_numbers(run), timeout=90), "the main job uploaded the sound object")
        check(not [p for p in stored_numbers(run) if p.startswith("unreadable")],
              "the main job uploaded none of the others: %r" % sorted(stored_numbers(run)))
    finally:
        job.stop()
        scp.stop()

checks.finish("objects no reader can open are refused by dcm_scp and the main job")
