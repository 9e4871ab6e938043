#!/usr/bin/python3
"""Multi-frame volumes for the series builders' tests, made with pydicom and numpy.

  volume_sources.py make KIND OUT FRAMES ROWS COLS [key=value ...] [-- KIND OUT ...]
    KIND enhanced: an Enhanced CT object, one PlanePositionSequence per per-frame item, spacing
         only in the shared functional groups; xray3d: the same as an X-Ray 3D Craniofacial object;
         plain: a multi-frame object with top-level geometry (10\\20\\30, thickness 0.5).
    keys: spacing=shared|imager|none, slope=VALUE|none, intercept=VALUE, pad=N (bytes added to
         Pixel Data, negative cuts), bits=N (BitsAllocated written), size=RxC (Rows and Columns
         written, the pixels left as made), unplaced=K (item K without a
         position), imagetype=A\\B..., modality=M, sopclass=UID, orientation=shared (enhanced:
         no orientation in the first per-frame item, only the shared one)
  volume_sources.py drop-fragment IN OUT   IN's encapsulated Pixel Data without its last fragment
         (NumberOfFrames unchanged)
  volume_sources.py frames SOURCE          per native frame of SOURCE, its MD5 (one per line)
"""
import hashlib
import sys
import warnings

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

from slice_sources import frames_of  # the same pixel pattern as the slice writers' sources

warnings.simplefilter("ignore")

CLASSES = {"enhanced": "1.2.840.10008.5.1.4.1.1.2.1", "xray3d": "1.2.840.10008.5.1.4.1.1.13.1.2",
           "plain": "1.2.840.10008.5.1.4.1.1.2"}


def item(**elements):
    ds = Dataset()
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    return ds


def make(kind, out, frames, rows, cols, options):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = options.get("sopclass", CLASSES[kind])
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.5.6.8"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = "1.2.3.999"
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = "1.2.3.4.200"
    ds.SeriesInstanceUID = "1.2.3.4.200.1"
    ds.Modality = options.get("modality", "CT")
    ds.Manufacturer = "MakerB"
    ds.PatientName = "Vol^Ume"
    ds.PatientID = "V1"
    ds.ImageType = options.get("imagetype", "ORIGINAL\\PRIMARY\\VOLUME\\NONE").split("\\")
    ds.WindowCenter = "40.7"
    ds.WindowWidth = "400.9"
    if options.get("slope", "2.5") != "none":
        ds.RescaleSlope = options.get("slope", "2.5")
    ds.RescaleIntercept = options.get("intercept", "-1000")
    spacing = options.get("spacing", "shared")
    if spacing == "imager":
        ds.ImagerPixelSpacing = ["0.2", "0.3"]
    if kind == "plain":
        ds.ImagePositionPatient = ["10", "20", "30"]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 0, -1]
        ds.SliceThickness = "0.5"
        if spacing == "shared":
            ds.PixelSpacing = ["0.25", "0.125"]
    else:
        shared = item(PixelMeasuresSequence=Sequence([item(SliceThickness="0.3")]),
                      PlaneOrientationSequence=Sequence([item(ImageOrientationPatient=[1, 0, 0, 0, 1, 0])]))
        if spacing == "shared":
            shared.PixelMeasuresSequence[0].PixelSpacing = ["0.25", "0.125"]
        ds.SharedFunctionalGroupsSequence = Sequence([shared])
        unplaced = int(options.get("unplaced", "-1"))
        per_frame = []
        for k in range(frames):
            groups = item(FrameContentSequence=Sequence([item(InStackPositionNumber=k + 1)]))
            if k != unplaced:
                groups.PlanePositionSequence = Sequence([item(ImagePositionPatient=["1.5", "-2", str(100 - k * 0.3)])])
            if k == 0 and kind == "enhanced" and options.get("orientation") != "shared":
                groups.PlaneOrientationSequence = Sequence([item(ImageOrientationPatient=[0, 1, 0, 0, 0, -1])])
            per_frame.append(groups)
        ds.PerFrameFunctionalGroupsSequence = Sequence(per_frame)
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.NumberOfFrames = frames
    data = frames_of(frames, rows, cols).tobytes()
    pad = int(options.get("pad", "0"))
    data = data + b"\0" * pad if pad >= 0 else data[:pad]
    ds.PixelData = data
    ds["PixelData"].VR = "OW"
    if "bits" in options:
        ds.BitsAllocated = int(options["bits"])
    if "size" in options:
        ds.Rows, ds.Columns = (int(n) for n in options["size"].split("x"))
    pydicom.dcmwrite(out, ds, write_like_original=False)


def drop_fragment(source, out):
    ds = pydicom.dcmread(source)
    n = int(ds.NumberOfFrames)
    fragments = list(generate_pixel_data_frame(ds.PixelData, n))
    ds.PixelData = encapsulate(fragments[:-1])
    ds.save_as(out)


def frames(source):
    ds = pydicom.dcmread(source)
    n = int(ds.NumberOfFrames)
    size = ds.Rows * ds.Columns * ds.SamplesPerPixel * ds.BitsAllocated // 8
    for k in range(n):
        print(hashlib.md5(ds.PixelData[k * size:(k + 1) * size]).hexdigest())


def main(argv):
    if argv[0] == "make":
        group = []
        for arg in argv[1:] + ["--"]:
            if arg != "--":
                group.append(arg)
                continue
            kind, out, n, rows, cols = group[:5]
            make(kind, out, int(n), int(rows), int(cols), dict(kv.split("=", 1) for kv in group[5:]))
            group = []
    elif argv[0] == "drop-fragment":
        drop_fragment(argv[1], argv[2])
    elif argv[0] == "frames":
        frames(argv[1])


if __name__ == "__main__":
    main(sys.argv[1:])
