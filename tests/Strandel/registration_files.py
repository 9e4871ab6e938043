#!/usr/bin/python3
"""Small DICOM files for the study registration checks, written with pydicom.

registration_files.py <folder> [dx-count [dx-size]]
  cr/1.dcm..3.dcm  one CR study: Body Part Examined "1,2,33", makers "Maker A".."Maker C"; the
                   third file names another study (1.2.826.0.1.3680043.8.498.19)
  ct/1.dcm         one CT file
  dx/1.dcm..N.dcm  one DX study of N files (3 unless given) of size x size pixels (8 unless given)
"""
import os
import warnings
import sys

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

ROOT = "1.2.826.0.1.3680043.8.498."
SOP_CLASS = {"CR": "1.2.840.10008.5.1.4.1.1.1", "CT": "1.2.840.10008.5.1.4.1.1.2", "DX": "1.2.840.10008.5.1.4.1.1.1.1"}


def write(path, modality, study, series, sop, maker, body_part, size=8):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SOP_CLASS[modality]
    meta.MediaStorageSOPInstanceUID = sop
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = SOP_CLASS[modality]
    ds.SOPInstanceUID = sop
    ds.StudyInstanceUID = study
    ds.SeriesInstanceUID = series
    ds.Modality = modality
    ds.Manufacturer = maker
    ds.BodyPartExamined = body_part
    ds.PatientName = "Test^Patient"
    ds.Rows = ds.Columns = size
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 0
    ds.PixelData = bytes(i % 251 for i in range(size * size * 2))
    ds.is_little_endian, ds.is_implicit_VR = True, False
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ds.save_as(path, write_like_original=False)


def main():
    warnings.simplefilter("ignore")  # devices write comma lists into the CS element
    folder = sys.argv[1]
    dx_count = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    dx_size = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    for i in (1, 2, 3):
        study = ROOT + ("19" if i == 3 else "10")
        write(os.path.join(folder, "cr", "%d.dcm" % i), "CR", study, ROOT + "11", ROOT + "12.%d" % i,
              "Maker " + "ABC"[i - 1], "1,2,33")
    write(os.path.join(folder, "ct", "1.dcm"), "CT", ROOT + "20", ROOT + "21", ROOT + "22.1", "CT Maker", "")
    for i in range(1, dx_count + 1):
        write(os.path.join(folder, "dx", "%d.dcm" % i), "DX", ROOT + "30", ROOT + "31", ROOT + "32.%d" % i,
              "DX Maker", "", dx_size)


if __name__ == "__main__":
    main()
