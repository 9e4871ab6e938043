"""DICOM objects for the intake checks, written by pydicom into the folder given:
study_a_<series>_<n>.dcm  a CT study of three series with two axial slices each
waiting_1.dcm, waiting_2.dcm  two slices of another study (the second arrives later)
sagittal.dcm              a CT slice that is not axial
blocked.dcm               a slice of a study whose store fails
with "ct COUNT [SIZE]" instead a CT series of COUNT slices of SIZE x SIZE (512 by default: the intake
benchmark); with "multiframe MB [noisy]" one X-ray angiography object of 1024 x 1024 frames, about MB
megabytes (the intake benchmark's memory case), its frames with sensor noise when asked. With
"STORED check" it checks the name of every stored file in STORED against the bucket numbers
computed here from the file's own Study and Series UIDs."""
import math
import os
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

CT = "1.2.840.10008.5.1.4.1.1.2"
XA = "1.2.840.10008.5.1.4.1.1.12.1"
AXIAL = [1, 0, 0, 0, 1, 0]
SAGITTAL = [0, 1, 0, 0, 0, -1]


def dataset(sop_class, study, series, modality):
    """A data set of the class with its file meta, the UIDs and the peer's patient."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.Modality, ds.Manufacturer = modality, "Intake Peer"
    ds.PatientName, ds.PatientID = "Intake^Peer", "IP-1"
    return ds


def grey_pixels(ds, size):
    ds.Rows = ds.Columns = size
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0


def slice_(path, study, series, orientation=AXIAL, number=1, size=32):
    ds = dataset(CT, study, series, "CT")
    ds.InstanceNumber = number
    ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL" if orientation == AXIAL else "LOCALIZER"]
    ds.ImageOrientationPatient = orientation
    ds.ImagePositionPatient = [0, 0, number]
    grey_pixels(ds, size)
    ds.PixelData = (np.arange(size * size, dtype=np.uint32) * number % 4096).astype("<u2").tobytes()
    ds.save_as(path, write_like_original=False)


def write(out):
    os.makedirs(out, exist_ok=True)
    study = generate_uid()
    for s in range(1, 4):
        series = generate_uid()
        for n in (1, 2):
            slice_(f"{out}/study_a_{s}_{n}.dcm", study, series, number=n)
    study, series = generate_uid(), generate_uid()
    slice_(f"{out}/waiting_1.dcm", study, series, number=1)
    slice_(f"{out}/waiting_2.dcm", study, series, number=2)
    slice_(f"{out}/sagittal.dcm", generate_uid(), generate_uid(), SAGITTAL)
    slice_(f"{out}/blocked.dcm", generate_uid(), generate_uid())
    # Above the size from which a received object is spilled to a file instead of held in memory.
    multiframe(out, 24)


def bucket(data, multiplier, divisor):
    h = 0
    for byte in data:
        h = (h * multiplier + (byte - 256 if byte > 127 else byte)) & 0xFFFFFFFF
    if h >= 1 << 31:
        h -= 1 << 32
    r = int(math.fmod(h, divisor))
    return r + divisor if r < 0 else r


def check(stored):
    """Each stored file's name against the buckets of its own Study and Series UIDs."""
    names = sorted(name for name in os.listdir(stored) if name.endswith(".dcm"))
    bad = 0
    for name in names:
        ds = pydicom.dcmread(os.path.join(stored, name))
        key = (ds.StudyInstanceUID + ds.SeriesInstanceUID).encode("gb18030")
        want = f"{ds.SOPInstanceUID}.{bucket(key, 31, 101)}.{bucket(key, 37, 103)}.dcm"
        if name != want:
            print(f"MISMATCH: {name}: expected {want}")
            bad += 1
    print(f"{len(names)} stored names checked, {bad} wrong")
    return bad == 0 and len(names) > 0


def series(out, count, size=512):
    os.makedirs(out, exist_ok=True)
    study, series_uid = generate_uid(), generate_uid()
    for n in range(count):
        slice_(f"{out}/{n:04d}.dcm", study, series_uid, number=n + 1, size=size)


def multiframe(out, megabytes, noisy=False):
    os.makedirs(out, exist_ok=True)
    size = 1024
    frames = max(1, megabytes * 1048576 // (size * size * 2))
    ds = dataset(XA, generate_uid(), generate_uid(), "XA")
    ds.ImageType = ["ORIGINAL", "PRIMARY"]
    ds.NumberOfFrames = frames
    grey_pixels(ds, size)
    frame = (np.arange(size * size, dtype=np.uint32) % 4096).astype("<u2")
    if not noisy:
        ds.PixelData = np.concatenate([np.roll(frame, n) for n in range(frames)]).tobytes()
    else:
        # Sensor noise, as a device's frames carry it: the fragments keep about a third of the size.
        rng = np.random.default_rng(7)
        ds.PixelData = np.concatenate([
            np.clip(np.roll(frame, n).astype(np.int32) + rng.integers(0, 24, size * size), 0, 4095).astype("<u2")
            for n in range(frames)]).tobytes()
    ds.save_as(f"{out}/multiframe.dcm", write_like_original=False)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[2] == "check":
        sys.exit(0 if check(sys.argv[1]) else 1)
    if len(sys.argv) > 2 and sys.argv[2] == "ct":
        sys.exit(series(sys.argv[1], int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 512))
    if len(sys.argv) > 2 and sys.argv[2] == "multiframe":
        sys.exit(multiframe(sys.argv[1], int(sys.argv[3]), len(sys.argv) > 4 and sys.argv[4] == "noisy"))
    write(sys.argv[1])
