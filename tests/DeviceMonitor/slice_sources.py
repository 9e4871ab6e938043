#!/usr/bin/python3
"""Multi-frame sources for the slice writers' tests, and independent checks of the slices.

  slice_sources.py make OUT FRAMES ROWS COLS SERIES [key=value ...] [-- OUT ...]
        native 16-bit multi-frame CT-like objects, one per group; keys: slope, intercept, spacing,
        imager (backslash-separated values, "none" leaves the element out)
  slice_sources.py fragments SOURCE FILE...   per slice file a JSON line: whether its only fragment
        equals the source frame its InstanceNumber names, its syntax, SOP class and series UID
  slice_sources.py pixels SOURCE FILE...      per decoded slice file a JSON line: whether its pixels
        equal the source frame its InstanceNumber names
"""
import json
import warnings
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian

warnings.simplefilter("ignore")  # the hostile series UID is meant to be invalid


def frames_of(frames, rows, cols):
    z, y, x = np.mgrid[0:frames, 0:rows, 0:cols]
    return ((x * 37 + y * 11 + z * 101) % 4000 + (x * y) % 97).astype(np.uint16)


def make(out, frames, rows, cols, series, options):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2.1"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.5.6.7"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = "1.2.3.999"
    meta.ImplementationVersionName = "SLICETEST"
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = "1.2.3.4.100"
    ds.SeriesInstanceUID = series
    ds.Modality = "CT"
    ds.Manufacturer = "MakerA"
    ds.PatientName = "Doe^John"
    ds.PatientID = "P1"
    ds.PatientBirthDate = "19800102"
    ds.PatientSex = "M"
    ds.PatientAge = "042Y"
    ds.StudyDate = "20240102"
    ds.StudyTime = "101112"
    ds.StudyID = "S7"
    ds.AccessionNumber = "A9"
    ds.StudyDescription = "Head"
    ds.ReferringPhysicianName = "Ref^One"
    ds.NameOfPhysiciansReadingStudy = ["Read^One", "Read^Two"]
    ds.SeriesNumber = 3
    ds.ImageType = ["ORIGINAL", "PRIMARY", "VOLUME", "NONE"]
    ds.SliceThickness = "0.3"
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.WindowCenter = "40"
    ds.WindowWidth = "400"
    values = {"slope": "1", "intercept": "-1024", "spacing": "0.25\\0.25", "imager": "none"}
    values.update(options)
    for key, keyword in (("slope", "RescaleSlope"), ("intercept", "RescaleIntercept"), ("spacing", "PixelSpacing"),
                         ("imager", "ImagerPixelSpacing")):
        if values[key] != "none":
            setattr(ds, keyword, values[key].split("\\") if "\\" in values[key] else values[key])
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.NumberOfFrames = frames
    ds.PixelData = frames_of(frames, rows, cols).tobytes()
    ds.save_as(out, write_like_original=False)


def source_frames(path):
    src = pydicom.dcmread(path)
    n = int(src.get("NumberOfFrames", 1))
    if src.file_meta.TransferSyntaxUID.is_compressed:
        return src, list(generate_pixel_data_frame(src.PixelData, n))
    size = len(src.PixelData) // n
    return src, [src.PixelData[i * size:(i + 1) * size] for i in range(n)]


def fragments(source, files):
    src, frames = source_frames(source)
    for name in files:
        ds = pydicom.dcmread(name)
        stream = pydicom.filebase.DicomBytesIO(ds.PixelData)
        stream.is_little_endian = True
        pieces = list(pydicom.encaps.generate_pixel_data_fragment(stream))[1:]  # after the offset table
        k = int(ds.InstanceNumber)
        print(json.dumps({"n": k, "fragments": len(pieces), "same": len(pieces) == 1 and pieces[0] == frames[k],
                          "syntax": str(ds.file_meta.TransferSyntaxUID), "sopclass": str(ds.SOPClassUID),
                          "series": str(ds.SeriesInstanceUID), "sop": str(ds.SOPInstanceUID)}))


def pixels(source, files):
    src, frames = source_frames(source)
    for name in files:
        ds = pydicom.dcmread(name)
        k = int(ds.InstanceNumber)
        print(json.dumps({"n": k, "same": ds.PixelData[:len(frames[k])] == frames[k]}))


def main(argv):
    if argv[0] == "make":
        group = []
        for arg in argv[1:] + ["--"]:
            if arg != "--":
                group.append(arg)
                continue
            out, n, rows, cols, series = group[:5]
            make(out, int(n), int(rows), int(cols), series, dict(kv.split("=", 1) for kv in group[5:]))
            group = []
    elif argv[0] == "fragments":
        fragments(argv[1], argv[2:])
    elif argv[0] == "pixels":
        pixels(argv[1], argv[2:])


if __name__ == "__main__":
    main(sys.argv[1:])
