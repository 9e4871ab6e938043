"""Enhanced CT volumes as a CBCT device sends them, written with pydicom, and a one-object storescu
send, for the host checks that hand the main job volumes (those the analysis splits into slices and
those it refuses)."""
import subprocess

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import generate_uid

from main_job_run import DCMTK

ECT = "1.2.840.10008.5.1.4.1.1.2.1"
CT = "1.2.840.10008.5.1.4.1.1.2"
FRAMES, SIDE = 100, 32


def volume(path, frames=FRAMES, sop_class=ECT, image_type=("ORIGINAL", "PRIMARY", "VOLUME", "NONE"), modality="CT",
           **fields):
    """A native 16-bit CT volume of a new study, one plane position per frame; fields are set on it
    last (e.g. PatientName, PatientSex)."""
    ds = Dataset()
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = generate_uid()
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    if modality:
        ds.Modality = modality
    ds.Manufacturer, ds.PatientName, ds.PatientID = "KORVAL", "Volume^Test", "V1"
    ds.StudyDate, ds.StudyTime = "20240102", "030405"
    ds.ImageType = list(image_type)
    ds.Rows = ds.Columns = SIDE
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.NumberOfFrames = frames
    ds.PixelSpacing, ds.SliceThickness = ["0.25", "0.25"], "0.25"
    shared, orientation, measures = Dataset(), Dataset(), Dataset()
    orientation.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    shared.PlaneOrientationSequence = [orientation]
    ds.SharedFunctionalGroupsSequence = [shared]
    per_frame = []
    for k in range(frames):
        item, position = Dataset(), Dataset()
        position.ImagePositionPatient = [0, 0, -0.25 * k]
        item.PlanePositionSequence = [position]
        per_frame.append(item)
    ds.PerFrameFunctionalGroupsSequence = per_frame
    ds.PixelData = (np.arange(frames * SIDE * SIDE, dtype=np.uint32) * 37 % 4001).astype(np.uint16).tobytes()
    for name, value in fields.items():
        setattr(ds, name, value)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return ds


def send(port, path):
    """storescu's answer status for the one object, as dcmtk prints it."""
    out = subprocess.run(["storescu", "-v", "-aec", "STORAGE_AE", "127.0.0.1", str(port), path], env=DCMTK,
                         capture_output=True, text=True)
    text = out.stdout + out.stderr
    for line in text.splitlines():
        if "Received Store Response" in line:
            return line.split("Received Store Response")[1].strip(" ()")
    return "no answer: " + text[-300:]
