#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/ from real sources: PDU
streams recorded between DCMTK's storescu/echoscu/findscu and storescp (loopback only), code-streams
made by DCMTK's and OpenJPEG's encoders, pictures saved by Pillow, names encoded by Python's codecs,
cipher texts made by su_tool, and answers in the forms the object store and the work server send.
The corpus is committed; run this again only to remake it: fuzz/make_corpus.py BIN_DIR
(BIN_DIR holds su_tool). Needs dcmtk, libopenjp2-tools, python3-pydicom and python3-pil."""
import io
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(ROOT, "corpus")
BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "..", "build", "bin")
ENV = dict(os.environ, TCP_NODELAY="1")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pydicom_file(name):
    import pydicom.data
    return os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", name)


# ---- PDU streams: a recording proxy between a DCMTK requestor and storescp -----------------------

class Recorder:
    """Accepts one connection on a loopback port, relays it to the peer and keeps both directions."""

    def __init__(self, peer_port):
        self.peer_port = peer_port
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.sent = bytearray()      # requestor -> acceptor
        self.answered = bytearray()  # acceptor -> requestor
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        client, _ = self.server.accept()
        upstream = socket.create_connection(("127.0.0.1", self.peer_port))

        def pump(src, dst, keep):
            while True:
                data = src.recv(65536)
                if not data:
                    try:
                        dst.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    return
                keep.extend(data)
                dst.sendall(data)

        a = threading.Thread(target=pump, args=(client, upstream, self.sent))
        b = threading.Thread(target=pump, args=(upstream, client, self.answered))
        a.start(); b.start(); a.join(); b.join()
        client.close(); upstream.close(); self.server.close()


def pdus(stream):
    out, at = [], 0
    while at + 6 <= len(stream):
        length = struct.unpack(">I", stream[at + 2:at + 6])[0]
        out.append(bytes(stream[at:at + 6 + length]))
        at += 6 + length
    return out


def record_conversations():
    work = tempfile.mkdtemp()
    port = free_port()
    scp = subprocess.Popen(["storescp", "-aet", "STORESCP", "+xa", "--ignore", str(port)], env=ENV,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 10
        while subprocess.call(["echoscu", "-aec", "STORESCP", "127.0.0.1", str(port)], env=ENV,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
            if time.time() > deadline:
                raise SystemExit("storescp did not start")
            time.sleep(0.2)
        query = os.path.join(work, "wl.dcm")
        subprocess.run(["dump2dcm", "/dev/stdin", query], check=True, input=b"(0010,0010) PN []\n(0008,0050) SH []\n"
                              b"(0040,0100) SQ (Sequence with undefined length)\n(fffe,e000) na (Item)\n"
                              b"(0008,0060) CS [CT]\n(0040,0002) DA [20250601-]\n(fffe,e00d) na\n(fffe,e0dd) na\n",
                       env=ENV)
        conversations = {
            "echo": ["echoscu", "-aec", "STORESCP"],
            "store_ct": ["storescu", "-aec", "STORESCP", "-xs", None, pydicom_file("CT_small.dcm")],
            "store_jpeg": ["storescu", "-aec", "STORESCP", "-xy", pydicom_file("SC_rgb_jpeg_dcmtk.dcm")],
            "store_small_pdu": ["storescu", "-aec", "STORESCP", "-pdu", "4096", pydicom_file("MR_small.dcm")],
            "find_worklist": ["findscu", "-aec", "STORESCP", "-W", query],
        }
        for name, argv in conversations.items():
            argv = [a for a in argv if a is not None]
            rec = Recorder(port)
            subprocess.call(argv[:3] + ["127.0.0.1", str(rec.port)] + argv[3:], env=ENV,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            rec.thread.join(10)
            yield name, bytes(rec.sent), bytes(rec.answered)
    finally:
        scp.terminate()
        scp.wait()
        shutil.rmtree(work, ignore_errors=True)


def pdu_seeds():
    for name, sent, answered in record_conversations():
        put("pdu_reassembly_fuzz", name + "_rq", sent)
        put("pdu_reassembly_fuzz", name + "_ac", answered)
        rq = pdus(sent)
        ac = pdus(answered)
        if rq and rq[0][0] == 1:
            put("association_items_fuzz", name + "_rq_items", rq[0][74:])
        if ac and ac[0][0] == 2:
            put("association_items_fuzz", name + "_ac_items", ac[0][74:])
            put("scu_answer_fuzz", name + "_ac", b"\x01" + ac[0][6:])
    # A worklist answer identifier as a worklist SCP sends it (explicit VR little endian, mode 0).
    import pydicom
    from pydicom.dataset import Dataset
    from pydicom.filebase import DicomBytesIO
    from pydicom.filewriter import write_dataset
    step = Dataset()
    step.Modality, step.ScheduledProcedureStepStartDate, step.ScheduledStationAETitle = "CT", "20250601", "CBCT1"
    answer = Dataset()
    answer.SpecificCharacterSet = "ISO_IR 192"
    answer.PatientName, answer.PatientID, answer.PatientBirthDate = "\u738b^\u5c0f\u4e1c", "P7", "19800101"
    answer.PatientSex, answer.AccessionNumber, answer.StudyInstanceUID = "M", "A1", "1.2.826.0.1.3680043.9.7"
    answer.ScheduledProcedureStepSequence = [step]
    out = DicomBytesIO()
    out.is_little_endian, out.is_implicit_VR = True, False
    write_dataset(out, answer)
    put("scu_answer_fuzz", "worklist_answer", b"\x00" + out.getvalue())


# ---- code-streams --------------------------------------------------------------------------------

def codec_seeds():
    import numpy as np
    import pydicom
    work = tempfile.mkdtemp()
    try:
        ramp = (np.arange(16 * 16, dtype=np.uint16).reshape(16, 16) * 3).astype(np.uint16)
        ds = pydicom.dcmread(pydicom_file("CT_small.dcm"))
        ds.Rows, ds.Columns, ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 16, 12, 11
        ds.PixelRepresentation = 0
        ds.PixelData = ramp.tobytes()
        src = os.path.join(work, "src.dcm")
        ds.save_as(src)

        def fragments(path):
            enc = pydicom.dcmread(path)
            from pydicom.encaps import generate_pixel_data_frame
            return list(generate_pixel_data_frame(enc.PixelData))

        # kind byte, rows-1, columns-1, samples/bits byte ((bits-1) << 1), frames-1, cut
        head = lambda kind, bits: bytes([kind, 15, 15, (bits - 1) << 1, 0, 0])
        for kind, tool, args, bits in ((0, "dcmcjpeg", ["+e1"], 12), (1, "dcmcjpeg", ["+ee"], 12),
                                       (2, "dcmcjpls", [], 12), (3, "dcmcrle", [], 16)):
            out = os.path.join(work, "%d.dcm" % kind)
            subprocess.check_call([tool] + args + [src, out], env=ENV)
            put("codec_frontend_fuzz", "%s_%d" % (tool, kind), head(kind, bits) + fragments(out)[0])
        raw = os.path.join(work, "ramp.pgm")
        with open(raw, "wb") as f:
            f.write(b"P5\n16 16\n4095\n" + ramp.astype(">u2").tobytes())
        j2k = os.path.join(work, "ramp.j2k")
        subprocess.check_call(["opj_compress", "-n", "2", "-i", raw, "-o", j2k], stdout=subprocess.DEVNULL)
        put("codec_frontend_fuzz", "opj_j2k", head(0, 12) + open(j2k, "rb").read())
    finally:
        shutil.rmtree(work, ignore_errors=True)


def picture_seeds():
    from PIL import Image
    base = Image.new("RGBA", (8, 6), (0, 128, 255, 128))
    for fmt, mode in (("PNG", "RGBA"), ("JPEG", "RGB"), ("BMP", "RGB"), ("GIF", "P"), ("TIFF", "RGBA"), ("ICO", "RGBA")):
        buf = io.BytesIO()
        base.convert(mode).save(buf, fmt)
        put("bitmap_decode_fuzz", "pil." + fmt.lower(), buf.getvalue())
        if fmt == "BMP":
            # Found by fuzzing: an info header length and a pixel start of gigabytes, which the image
            # loader made room for.
            bmp = buf.getvalue()
            put("bitmap_decode_fuzz", "bmp_header_of_gigabytes", bmp[:14] + struct.pack("<I", 0xB3B3B3B3) + bmp[18:])
            put("bitmap_decode_fuzz", "bmp_pixels_gigabytes_in", bmp[:10] + struct.pack("<I", 0xFA000036) + bmp[14:])


# ---- texts ---------------------------------------------------------------------------------------

def charset_seeds():
    # The first byte picks the term list of the target's table; the rest is the stored value.
    names = [(0, "Yamada^Tarou".encode("ascii")),
             (1, "Buc^J\u00e9r\u00f4me".encode("latin-1")),
             (2, "\u738b^\u5c0f\u4e1c".encode("gb18030")),
             (3, "Yamada^Tarou=".encode() + "\u5c71\u7530^\u592a\u90ce".encode("iso2022_jp")),
             (4, "\ud64d^\uae38\ub3d9".encode("iso2022_kr")),
             (5, "\u738b^\u5c0f\u4e1c".encode("utf-8"))]
    for index, value in names:
        put("charset_value_fuzz", "name_%d" % index, bytes([index]) + value)


def text_seeds():
    for name, text in {"decimal": "12.5", "negative": "-2147483648", "exponent": "1.5e-3", "hex": "0x1F",
                       "spaces": "  42  ", "grouped": "1,024.0KB", "big": "99999999999999999999"}.items():
        put("number_text_fuzz", name, text)
    put("ini_fuzz", "dcmconfig.ini", "[StoreSCP]\r\nAETitle=STORAGE_AE\r\nPort=104\r\n[Contexts]\r\n"
        "Count=2\r\nUID0=1.2.840.10008.5.1.4.1.1.2\r\nUID1=1.2.840.10008.5.1.4.1.1.1.3\r\n")
    put("ini_fuzz", "data.ini", "[info]\r\nStudyInstanceUID=1.2.826.0.1.7\r\nPatientName=\xcd\xf5^\xd0\xa1\r\n"
        "size=2\r\n[files]\r\nfile0=1.2.3.4.dcm\r\nfile1=1.2.3.5.dcm\r\n".encode("latin-1").decode("latin-1"))
    put("ini_fuzz", "utf16.ini", b"\xff\xfe" + "[a]\r\nkey=\u738b\r\n".encode("utf-16-le"))
    put("http_headers_fuzz", "s3_put", "HTTP/1.1 200 OK\r\nx-amz-request-id: 4442587FB7D0A2F9\r\n"
        "ETag: \"9b2cf535f27731c974343645a3985328\"\r\nContent-Length: 0\r\nServer: AmazonS3\r\n\r\n")
    put("http_headers_fuzz", "continue_then_404", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n"
        "Content-Type: application/xml\r\nTransfer-Encoding: chunked\r\n\r\n")
    put("http_headers_fuzz", "folded", "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:8080/a?b=c\r\n"
        "X-Long: one\r\n two\r\n\r\n")
    put("http_headers_fuzz", "retry_after_date", "Sunday, 06-Nov-94 08:49:37 GMT")
    put("http_headers_fuzz", "retry_after_seconds", "120, 99999999999999999999")
    put("s3_answer_fuzz", "listing", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
        "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bkt</Name><Prefix>a/</Prefix><KeyCount>2</KeyCount>"
        "<MaxKeys>1000</MaxKeys><IsTruncated>false</IsTruncated><Contents><Key>a/1.2.3.dcm</Key>"
        "<LastModified>2025-06-01T08:00:00.000Z</LastModified><ETag>&quot;abc&quot;</ETag><Size>512</Size>"
        "<StorageClass>STANDARD</StorageClass></Contents><Contents><Key>a/x&amp;y &lt;z&gt;.dcm</Key>"
        "<Size>7</Size></Contents></ListBucketResult>")
    put("s3_answer_fuzz", "initiate", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult>"
        "<Bucket>bkt</Bucket><Key>a/b.dcm</Key><UploadId>VXBsb2FkIElEIGZvciA2aWWpbmcncyBteS1tb3ZpZS5tMnRzIHVwbG9hZA</UploadId>"
        "</InitiateMultipartUploadResult>")
    put("s3_answer_fuzz", "error", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchBucket</Code>"
        "<Message>The specified bucket does not exist</Message><BucketName>bkt</BucketName>"
        "<RequestId>4442587FB7D0A2F9</RequestId></Error>")
    put("web_answer_redaction_fuzz", "login", "{\"code\":1,\"msg\":\"ok\",\"data\":{\"token\":\"eyJhbGciOi.x.y\","
        "\"userid\":\"6f1e0c7a-1b2c-4d5e-9f00-123456789abc\",\"password\":\"secret\"}}")
    put("web_answer_redaction_fuzz", "cloud_parameters", "{\"code\":1,\"data\":{\"AccessKey\":\"AKIAIOSFODNN7EXAMPLE\","
        "\"SecretKey\":\"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\",\"Bucket\":\"bkt\",\"EndPoint\":\"http://127.0.0.1:9000\"}}")
    put("web_answer_redaction_fuzz", "worklist_rows", "{\"code\":1,\"data\":[{\"PatientName\":\"\u738b^\u5c0f\u4e1c\","
        "\"PatientID\":\"P7\",\"AccessionNumber\":\"A1\",\"ScheduledDate\":\"20250601\"}]}")


def cipher_seeds():
    su_tool = os.path.join(BIN, "su_tool")
    if not os.access(su_tool, os.X_OK):
        print("make_corpus: %s missing, cipher seeds left out" % su_tool)
        return
    run = lambda args, data: subprocess.run([su_tool] + args, input=data, capture_output=True, check=True).stdout
    for mode in ("0", "1"):
        key = b"strandel-key"
        text = run(["cipher", "enc", mode, key.decode()], b"{\"PatientID\":\"P7\"}")
        put("cipher_fuzz", "aes_" + mode, bytes([len(key) | (0x40 if mode == "1" else 0)]) + key + text.strip())
    put("payload_cipher_fuzz", "payload", run(["payload", "enc"], b"{\"userid\":\"1\",\"token\":\"t\"}").strip())


# ---- the SCP's services after decoding: identifiers and stored data sets -------------------------

def dataset_bytes(dump_text):
    """The data set dump2dcm makes of a DCMTK dump, without a file header (implicit VR little endian)."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "set.dcm")
        subprocess.run(["dump2dcm", "-F", "+ti", "/dev/stdin", out], check=True, input=dump_text.encode(), env=ENV)
        with open(out, "rb") as f:
            return f.read()


def scp_service_seeds():
    # Mode byte 0: an identifier in implicit VR little endian, answered in explicit VR little endian.
    put("scp_service_fuzz", "find_worklist", b"\x00" + dataset_bytes(
        "(0010,0010) PN []\n(0008,0050) SH []\n(0040,0100) SQ (Sequence with undefined length)\n"
        "(fffe,e000) na (Item)\n(0008,0060) CS [CT]\n(0040,0002) DA [20250601-]\n(fffe,e00d) na\n(fffe,e0dd) na\n"))
    put("scp_service_fuzz", "move_study", b"\x00" + dataset_bytes(
        "(0008,0052) CS [STUDY]\n(0020,000d) UI [1.2.826.0.1.3680043.9.7]\n"))
    put("scp_service_fuzz", "mpps_create", b"\x00" + dataset_bytes(
        "(0008,0060) CS [CT]\n(0010,0020) LO [P7]\n(0040,0252) CS [IN PROGRESS ]\n"))
    put("scp_service_fuzz", "commit_request", b"\x00" + dataset_bytes(
        "(0008,1195) UI [1.2.826.0.1.3680043.9.8]\n(0008,1199) SQ (Sequence with undefined length)\n"
        "(fffe,e000) na (Item)\n(0008,1150) UI [1.2.840.10008.5.1.4.1.1.2]\n"
        "(0008,1155) UI [1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322]\n(fffe,e00d) na\n(fffe,e0dd) na\n"))
    # Mode byte 1: a C-STORE data set (implicit VR little endian) after its command's instance UID.
    with tempfile.TemporaryDirectory() as work:
        for name in ("CT_small.dcm", "MR_small.dcm"):
            out = os.path.join(work, name)
            subprocess.run(["dcmconv", "-F", "+ti", pydicom_file(name), out], check=True, env=ENV)
            with open(out, "rb") as f:
                data = f.read()
            import pydicom
            uid = str(pydicom.dcmread(pydicom_file(name), stop_before_pixels=True).SOPInstanceUID).encode()
            put("scp_service_fuzz", "store_" + name[:-4], b"\x01" + bytes([len(uid)]) + uid + data)
            put("scp_service_fuzz", "store_other_instance_" + name[:-4], b"\x01\x07" + b"1.2.3.4" + data)


# ---- the fields the library takes from the work server's answers ---------------------------------

def web_answer_field_seeds():
    import json
    answer = lambda mode, value: bytes([mode]) + json.dumps(value, ensure_ascii=False).encode("utf-8")
    put("web_answer_fields_fuzz", "worklist", answer(0, {"code": 1, "list": [
        {"StudyUIDFromStudyPart": "1.2.1", "PatientID": "A", "ModalityCode": "PX", "PatientName": "\u738b",
         "PatientAge": "5", "PatientAgeEnglish": "30HH", "AccessionNumber": "A1", "StudyID": "1234567890123"},
        {"StudyUIDFromStudyPart": "1.2.2", "PatientID": "B", "ModalityCode": "DX", "PatientNo": "B",
         "StudyUID": "1.2.2", "StudyID": "S2"}]}))
    put("web_answer_fields_fuzz", "patients", answer(1, {"code": 1, "list": [
        {"patientname": "\u738b\u4e94*", "birthday": "1980-01-02", "patientage": "30Y", "patientsex": "M",
         "otherpatientid": "p1", "patientid": "n1", "patbirthday": "1980-01-02 00:00:00"},
        {"patientname": "\u738b\u4e94", "birthday": "", "otherpatientid": "p1", "patientid": "n2"}]}))
    put("web_answer_fields_fuzz", "login_clinic", answer(2, {"code": 1, "list": {
        "clinicid": "c1", "clinicname": "\u4e1c\u95e8\u8bca\u6240", "doctorid": "d1", "accounttype": 4}}))
    put("web_answer_fields_fuzz", "login_base_info", answer(2, {"code": 1, "list": {
        "userguid": "6f1e0c7a", "busidomain": "http://127.0.0.1:8080/", "sharedomain": ""}}))
    put("web_answer_fields_fuzz", "login_failed", answer(2, {"code": 0, "info": "\u5bc6\u7801\u9519\u8bef"}))
    put("web_answer_fields_fuzz", "cloud", answer(3, {"code": 1, "list": [
        {"configname": "OSSAccessKey", "configvalue": "web-AK-0001"},
        {"configname": "ossaccesssecret", "configvalue": "web-SK-0002"},
        {"configname": "OSSBucket", "configvalue": "bucket-stl"},
        {"configname": "OSSBucketCT", "configvalue": "bucket-dcm"},
        {"configname": "OSSPublic", "configvalue": "https://public.example"},
        {"configname": "OSSType", "configvalue": "AWSS3"}, {"configname": "Other", "configvalue": "ignored"}]}))


# ---- archive entry names and task files ----------------------------------------------------------

def archive_name_seeds():
    """Entry names as libarchive reads them from ZIP archives written by Python's zipfile: byte 1
    says the name carries the UTF-8 flag, then the UTF-8 name, a NUL and the raw name."""
    import zipfile
    names = {"ct_series": "CT/IMG0001.dcm", "nested_windows": "Export\\2025\\P7\\1.2.3.dcm",
             "chinese": "\u738b\u5c0f\u4e1c/CT.dcm", "folder": "Export/", "dot_dot": "../outside.dcm",
             "drive": "C:/Windows/x.dcm", "absolute": "/etc/x.dcm"}
    for key, name in names.items():
        packed = io.BytesIO()
        with zipfile.ZipFile(packed, "w") as archive:
            archive.writestr(name, b"DICM")
        info = zipfile.ZipFile(io.BytesIO(packed.getvalue())).infolist()[0]
        flagged = bool(info.flag_bits & 0x800)
        raw = info.orig_filename.encode("utf-8" if flagged else "cp437")
        put("archive_entry_name_fuzz", key, bytes([int(flagged)]) + (raw if flagged else b"") + b"\0" + raw)
    # Windows software writing its code page without the flag.
    put("archive_entry_name_fuzz", "gb18030_raw", b"\x00\x00" + "\u738b\u5c0f\u4e1c\\CT.dcm".encode("gb18030"))


def task_file_seeds():
    """Task files as the watcher writes them (UTF-16LE with BOM, CR LF) for the fuzz target's device
    folder, /tmp/strandel-task-fuzz/device."""
    device = "/tmp/strandel-task-fuzz/device"
    tasks = {"folder": (0, "path", device + "/study/"), "file": (1, "file", device + "/study/1.dcm"),
             "device_folder": (0, "path", device + "/"), "outside": (0, "path", device + "/../elsewhere/"),
             "windows_separators": (1, "file", device.replace("/", "\\") + "\\study\\1.dcm")}
    for key, (mode, name, value) in tasks.items():
        text = "[task]\r\ntime=2025-06-01 08:00:00\r\nmode=%d\r\n%s=%s\r\n" % (mode, name, value)
        put("task_file_fuzz", key, b"\xff\xfe" + text.encode("utf-16-le"))


def watcher_file_seeds():
    """The files a watcher leaves in the task folder for the next start and the monitor: the list of
    the tasks it kept (as written, with CR LF, in folder mode, damaged) and its mark (for the fuzz
    target's watcher, process 4242, whose life ends at 2025-06-01 08:00 UTC)."""
    lists = {"file_mode": b"File\nP7/S1/img0001.dcm\nP7/S1/img0002.dcm\n",
             "crlf": b"File\r\nP7/S1/img0001.dcm\r\n",
             "folder_mode": "Folder\n\u738b\u5c0f\u4e1c/S1\nP8\n".encode("utf-8"),
             "damaged": b"\x00File\nP7/\x00cut.dcm\n\n\tx\nP7/" + b"a" * 300 + b"\n\x7f"}
    for key, data in lists.items():
        put("unwritten_list_fuzz", key, bytes([len(data) // 2]) + data)
    end_ms = 1748764800000
    marks = {"within": "4242 %d\n" % (end_ms - 60000), "ahead": "4242 %d\n" % (end_ms + 300000),
             "before_start": "4242 %d\n" % (end_ms - 7200000), "other_watcher": "17 %d\n" % (end_ms - 60000),
             "garbage": "4242 17x\xff\n", "overflowing": "4242 9223372036855\n"}
    for key, text in marks.items():
        put("reported_mark_fuzz", key, text)


def deferred_lists_seeds():
    """A finished job's _data.ini as the queue saves it (UTF-16LE with BOM, CR LF), its marks as
    they are and as damage or an edit leave them, for the marks read in passing."""
    uid = "1.2.826.0.1.3680043.2.1125.9"

    def record(marks, size=3, more=""):
        files = "".join("%d=/q/dicom/%s.%d.dcm\r\n" % (i, uid, i) for i in range(3))
        sizes = "".join("%d=%d\r\n" % (i, 524288 + i) for i in range(3))
        sops = "".join("%d=%s.%d\r\n" % (i, uid, i) for i in range(3))
        return ("[info]\r\nAutoDeleteFile=TRUE\r\nStudyInstanceUID=%s\r\nPatientName=Name\r\nModality=CT\r\n"
                "Finished=TRUE\r\nsize=%d\r\nErrorSize=1\r\nAttachSize=1\r\n[oss]\r\nBucket=\r\n"
                "[Files]\r\n%s[FilesUpState]\r\n%s%s[size]\r\n%s[FilesStored]\r\n0=1\r\n1=2\r\n"
                "[FilesRegistered]\r\n0=1\r\n[Errors]\r\n0=/q/error/scout.dcm\r\n"
                "[AttachFiles]\r\n0=/q/attach/report.pdf\r\n[SopUID]\r\n%s"
                % (uid, size, files, marks, more, sizes, sops))

    marked = "0=TRUE\r\n1=TRUE\r\n2=TRUE\r\n"
    seeds = {"all_marked": record(marked), "one_unmarked": record("0=TRUE\r\n1=FALSE\r\n2=TRUE\r\n"),
             "far_index": record(marked, more="999999999=TRUE\r\n"),
             "repeated_key": record("0=TRUE\r\n1=FALSE\r\n1=TRUE\r\n2=TRUE\r\n"),
             "case_and_comments": record(";1=FALSE\r\n0=true\r\n#2=FALSE\r\n1=True\r\n2=TRUE\r\n"),
             "count_past_lines": record(marked, size=20000000)}
    for name, text in seeds.items():
        put("deferred_lists_fuzz", name, b"\xff\xfe" + text.encode("utf-16-le"))
    put("deferred_lists_fuzz", "narrow", seeds["all_marked"].encode("ascii"))


if __name__ == "__main__":
    if os.path.isdir(CORPUS):
        shutil.rmtree(CORPUS)
    pdu_seeds()
    codec_seeds()
    picture_seeds()
    charset_seeds()
    text_seeds()
    cipher_seeds()
    scp_service_seeds()
    web_answer_field_seeds()
    archive_name_seeds()
    task_file_seeds()
    watcher_file_seeds()
    deferred_lists_seeds()
    for target in sorted(os.listdir(CORPUS)):
        print("%s: %d seeds" % (target, len(os.listdir(os.path.join(CORPUS, target)))))
