"""Find, get and move of our SCP (dcm_scp serving a data folder) against DCMTK's SCUs, one SCP and
one set of peers for the whole batch:
- findscu -W with DCMTK's sample worklist queries gets the same number of answers, with the same
  patients, from our SCP as from wlmscpfs serving the same worklist files;
- findscu -S at study level answers each study once, and filters by a wildcard key;
- findscu --cancel 1 ends its query without an abort, and the SCP goes on serving;
- a query holding a private element of undefined length (VR UN) is answered;
- getscu receives the study's objects; an object of a class getscu did not propose is not sent
  and the final status counts it as failed (0xB000);
- movescu moves a study to storescp; a destination that refuses one class ends in 0xB000 with the
  counts of what it took; an unknown destination fails every sub-operation (0xA702)."""
import glob, os, re, signal, socket, struct, subprocess, sys, tempfile, time
import warnings
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

warnings.simplefilter("ignore")
BIN = os.environ["BIN_DIR"]
ENV = dict(os.environ, TCP_NODELAY="1")
EXAMPLES = "/usr/share/doc/dcmtk/examples"
CT = "1.2.840.10008.5.1.4.1.1.2"
# A storage class our SCP accepts and getscu does not propose.
RT_INTENT = "1.2.840.10008.5.1.4.1.1.481.10"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import (EXPLICIT, associate_rq, check, command_set, element, fail, failures, free_port,  # noqa: E402
                          pdata, read_pdu, response_status)


def run(args, timeout=60):
    return subprocess.run(args, env=ENV, capture_output=True, text=True, errors="replace", timeout=timeout)


class Server:
    def __init__(self, work, name, args, port):
        self.port = port
        self.log = open(os.path.join(work, name + ".log"), "w+")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, env=ENV)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        fail(name + " did not start")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def scp(work, name, *options):
    port = free_port()
    out = os.path.join(work, name + "-out")
    return Server(work, name, [os.path.join(BIN, "dcm_scp"), "--port", str(port), "--aet", name, "--out", out] + list(options),
                  port)


def make_object(path, study, sop_class, patient):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    uid = generate_uid()
    ds.file_meta.MediaStorageSOPClassUID = sop_class
    ds.file_meta.MediaStorageSOPInstanceUID = uid
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, uid
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, study[:62] + ".1"
    ds.PatientName, ds.PatientID, ds.Modality, ds.StudyDate = patient + "^Test", patient, "CT", "20240101"
    ds.Rows = ds.Columns = 4
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.PixelData = np.arange(16, dtype=np.uint16).tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return uid


def final_counts(output):
    """Status and counts of the last response in a -d log of getscu or movescu."""
    numbers = {}
    for key in ("Remaining", "Completed", "Failed", "Warning"):
        found = re.findall(key + r" Suboperations\s*:\s*(\d+)", output)
        numbers[key] = int(found[-1]) if found else None
    status = re.findall(r"DIMSE Status\s*:\s*0x([0-9a-f]{4})", output)
    return (status[-1] if status else None), numbers


def worklist_patients(folder):
    return sorted(str(pydicom.dcmread(f).PatientName) for f in glob.glob(os.path.join(folder, "rsp*.dcm")))


def find_with_undefined_length_un(port):
    """A raw modality worklist query whose identifier holds (0009,1010) UN of undefined length (an
    item inside); returns the statuses of the responses, or None when the association broke."""
    sock = socket.create_connection(("127.0.0.1", port), 10)
    try:
        sock.sendall(associate_rq(b"STORAGE_AE", ((3, b"1.2.840.10008.5.1.4.31", EXPLICIT),)))
        if not read_pdu(sock).startswith(b"\x02"):
            return None
        command = command_set([(0x0002, b"1.2.840.10008.5.1.4.31"), (0x0100, struct.pack("<H", 0x20)), (0x0110, struct.pack("<H", 7)),
                               (0x0700, struct.pack("<H", 0)), (0x0800, struct.pack("<H", 0))])
        private = (struct.pack("<HH2sHI", 0x0009, 0x1010, b"UN", 0, 0xFFFFFFFF) + struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) +
                   struct.pack("<HHI", 0x0010, 0x0010, 4) + b"AB^C" + struct.pack("<HHI", 0xFFFE, 0xE00D, 0) +
                   struct.pack("<HHI", 0xFFFE, 0xE0DD, 0))
        identifier = private + element(0x0010, 0x0010, b"", "PN")
        sock.sendall(pdata(3, 0x03, command) + pdata(3, 0x02, identifier))
        statuses = []
        while True:
            answer = read_pdu(sock)
            if not answer.startswith(b"\x04"):
                return None
            if answer[11] & 1:
                status = response_status(answer)
                statuses.append(status)
                if status not in (0xFF00, 0xFF01):
                    return statuses
    finally:
        sock.close()


def main():
    work = tempfile.mkdtemp(prefix="peer_qr_")
    data = os.path.join(work, "data")
    wldb = os.path.join(work, "wldb", "OFFIS")
    queries = os.path.join(work, "queries")
    for folder in (data, wldb, queries):
        os.makedirs(folder)
    for dump in glob.glob(os.path.join(EXAMPLES, "wlistdb", "OFFIS", "*.dump")):
        name = os.path.basename(dump)[:-5] + ".wl"
        run(["dump2dcm", "+te", dump, os.path.join(wldb, name)])
        run(["dump2dcm", "+te", dump, os.path.join(data, name)])
    open(os.path.join(wldb, "lockfile"), "w").close()
    query_files = []
    for dump in sorted(glob.glob(os.path.join(EXAMPLES, "wlistqry", "*.dump"))):
        target = os.path.join(queries, os.path.basename(dump)[:-5] + ".dcm")
        if run(["dump2dcm", dump, target]).returncode == 0:
            query_files.append(target)
    study_a, study_b = generate_uid(), generate_uid()
    uids_a = [make_object(os.path.join(data, "a%d.dcm" % i), study_a, CT, "PA") for i in range(3)]
    uids_b = [make_object(os.path.join(data, "b%d.dcm" % i), study_b, CT, "PB") for i in range(2)]
    make_object(os.path.join(data, "b9.dcm"), study_b, RT_INTENT, "PB")

    dest_dir = os.path.join(work, "dest")
    os.makedirs(dest_dir)
    dest_port = free_port()
    dest = Server(work, "DEST", ["storescp", "-aet", "DEST", "+xa", "+uf", "-od", dest_dir, str(dest_port)], dest_port)
    classes = os.path.join(work, "ct-only")
    with open(classes, "w") as f:
        f.write("1.2.840.10008.1.1\n" + CT + "\n")
    refuser = scp(work, "REFUSER", "--sop-classes", classes)
    ours = scp(work, "STORAGE_AE", "--data", data, "--move-dest", "DEST=%d" % dest_port,
               "--move-dest", "REFUSER=%d" % refuser.port)
    wlm_port = free_port()
    wlm = Server(work, "wlmscpfs", ["wlmscpfs", "-dfp", os.path.dirname(wldb), "-csk", "-s", str(wlm_port)], wlm_port)
    servers = [ours, wlm, dest, refuser]
    try:
        # Worklist: the same answers as wlmscpfs for every sample query.
        answered = 0
        for query in query_files:
            name = os.path.basename(query)
            out_ours, out_wlm = os.path.join(work, "wl-ours-" + name), os.path.join(work, "wl-wlm-" + name)
            os.makedirs(out_ours)
            os.makedirs(out_wlm)
            r1 = run(["findscu", "-W", "-aec", "STORAGE_AE", "-X", "-od", out_ours, "127.0.0.1", str(ours.port), query])
            r2 = run(["findscu", "-W", "-aec", "OFFIS", "-X", "-od", out_wlm, "127.0.0.1", str(wlm_port), query])
            check(r1.returncode == 0, "findscu -W %s against our SCP: %s" % (name, r1.stderr[-300:]))
            ours_patients, wlm_patients = worklist_patients(out_ours), worklist_patients(out_wlm)
            check(ours_patients == wlm_patients, "%s: our answers %s, wlmscpfs %s" % (name, ours_patients, wlm_patients))
            answered += len(ours_patients)
        check(answered >= 50, "the sample queries found only %d worklist items" % answered)

        # Study root find: one answer per study, and a wildcard key.
        r = run(["findscu", "-S", "-v", "-aec", "STORAGE_AE", "-k", "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID",
                 "-k", "PatientName", "127.0.0.1", str(ours.port)])
        check(r.stdout.count("Find Response") + r.stderr.count("Find Response") == 3, "study find: " + r.stderr[-500:])
        r = run(["findscu", "-S", "-v", "-aec", "STORAGE_AE", "-k", "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID",
                 "-k", "PatientID=PB*", "127.0.0.1", str(ours.port)])
        log = r.stdout + r.stderr
        check(log.count("Find Response") == 2 and study_b in log and study_a not in log, "wildcard study find: " + log[-500:])

        # Cancel after the first answer: no abort, and the SCP serves the next association.
        r = run(["findscu", "-W", "-v", "--cancel", "1", "-aec", "STORAGE_AE", "127.0.0.1", str(ours.port), query_files[0]])
        log = r.stdout + r.stderr
        check(r.returncode == 0 and "Peer aborted" not in log and "Find Response" in log, "findscu --cancel 1: " + log[-500:])
        check(run(["echoscu", "-aec", "STORAGE_AE", "127.0.0.1", str(ours.port)]).returncode == 0, "echoscu after a cancelled find")

        statuses = find_with_undefined_length_un(ours.port)
        check(statuses is not None and statuses[-1] == 0x0000 and ours.proc.poll() is None,
              "a query with an undefined-length UN element: responses %s, SCP %s" %
              (statuses, "running" if ours.proc.poll() is None else "ended"))

        # Get: study A whole; study B without the class getscu did not propose.
        for study, uids, status, counts in ((study_a, uids_a, "0000", (3, 0)), (study_b, uids_b, "b000", (2, 1))):
            target = os.path.join(work, "get-" + study)
            os.makedirs(target)
            r = run(["getscu", "-S", "-d", "-aec", "STORAGE_AE", "-k", "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID=" + study,
                     "-od", target, "127.0.0.1", str(ours.port)])
            got, numbers = final_counts(r.stdout + r.stderr)
            check(got == status and (numbers["Completed"], numbers["Failed"], numbers["Remaining"]) == counts + (0,),
                  "get %s: status %s counts %s" % (study, got, numbers))
            received = sorted(pydicom.dcmread(f).SOPInstanceUID for f in glob.glob(os.path.join(target, "*")))
            check(received == sorted(uids), "get %s received %s" % (study, received))
            for f in glob.glob(os.path.join(target, "*")):
                ds = pydicom.dcmread(f)
                check(ds.pixel_array.tolist() == np.arange(16).reshape(4, 4).tolist(), "get: pixels of " + f)

        # Move: to storescp, to a destination that refuses one class, to an unknown destination.
        for destination, study, status, counts in (("DEST", study_a, "0000", (3, 0)), ("REFUSER", study_b, "b000", (2, 1)),
                                                   ("NOWHERE", study_a, "a702", (0, 3))):
            r = run(["movescu", "-S", "-d", "-aec", "STORAGE_AE", "-aem", destination, "-k", "QueryRetrieveLevel=STUDY",
                     "-k", "StudyInstanceUID=" + study, "127.0.0.1", str(ours.port)])
            got, numbers = final_counts(r.stdout + r.stderr)
            check(got == status and (numbers["Completed"], numbers["Failed"], numbers["Remaining"]) == counts + (0,),
                  "move to %s: status %s counts %s" % (destination, got, numbers))
        moved = sorted(pydicom.dcmread(f).SOPInstanceUID for f in glob.glob(os.path.join(dest_dir, "*")))
        check(moved == sorted(uids_a), "storescp received %s" % moved)
        refused_dir = os.path.join(work, "REFUSER-out")
        took = sorted(pydicom.dcmread(f).SOPInstanceUID for f in glob.glob(os.path.join(refused_dir, "*.dcm")))
        check(took == sorted(uids_b), "the refusing destination took %s" % took)
    finally:
        for server in servers:
            server.stop()
    if failures:
        print("%d failures; logs in %s" % (len(failures), work))
        return 1
    subprocess.run(["rm", "-rf", work])
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
