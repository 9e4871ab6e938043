"""One small object of every storage class dcm_scp negotiates goes to it with dcmsend (which opens
as many associations as the classes need), and every one is stored. The objects of the classes
that belong to no patient and no study (colour palettes, hanging protocols, implant templates,
procedure protocols) carry no study and series UIDs, as their information objects have none."""
import os, re, shutil, subprocess, sys, tempfile

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import DcmScp, check, failures  # noqa: E402

BIN = os.environ["BIN_DIR"]
SRC = os.environ["SOURCE_DIR"]
ENV = dict(os.environ, TCP_NODELAY="1")
NO_STUDY = {"1.2.840.10008.5.1.4.38.1", "1.2.840.10008.5.1.4.39.1", "1.2.840.10008.5.1.4.43.1",
            "1.2.840.10008.5.1.4.44.1", "1.2.840.10008.5.1.4.45.1", "1.2.840.10008.5.1.4.1.1.200.1",
            "1.2.840.10008.5.1.4.1.1.200.3", "1.2.840.10008.5.1.4.1.1.200.7"}


def negotiated_classes():
    text = open(os.path.join(SRC, "tests", "tools", "dcm_scp", "StorageClasses.cpp")).read()
    return re.findall(r'"(1\.2\.840\.10008\.[0-9.]+)"', text)


def make_object(path, sop_class):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, meta.MediaStorageSOPInstanceUID
    if sop_class not in NO_STUDY:
        ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
        ds.PatientID = "CLASSES"
    ds.save_as(path, write_like_original=False)
    return str(meta.MediaStorageSOPInstanceUID)


def main():
    work = tempfile.mkdtemp(prefix="strandel-classes-")
    scp = None
    try:
        classes = negotiated_classes()
        check(len(classes) > 150 and NO_STUDY <= set(classes), "the class table was not read: %d classes" % len(classes))
        files, instances = [], {}
        for i, sop_class in enumerate(classes):
            path = os.path.join(work, "in", "%03d.dcm" % i)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            instances[make_object(path, sop_class)] = sop_class
            files.append(path)
        scp = DcmScp(BIN, work, "out")
        send = subprocess.run(["dcmsend", "-aec", "STORAGE_AE", "-nh", "127.0.0.1", str(scp.port)] + files, env=ENV,
                              capture_output=True, text=True, errors="replace", timeout=120)
        stored = {os.path.basename(l.split()[1]) for l in scp.stored()}
        missing = sorted(sop_class for uid, sop_class in instances.items() if not any(uid in s for s in stored))
        print("%d classes sent, %d stored" % (len(classes), len(classes) - len(missing)))
        check(not missing, "classes not stored: %s\n%s" % (missing, (send.stdout + send.stderr)[-800:]))
    finally:
        if scp:
            scp.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
