#!/usr/bin/python3
"""Objects for the storage forwarder's peer check and benchmark, written with pydicom.

  forward_objects.py peer OUT          the peer check's set (a CT in Implicit VR Little Endian, PX
                                       and DX images, a panoramic image, a PX image without Series
                                       Instance UID, a PX image of 100 MB), OUT/manifest.json (name
                                       -> study, listed series, sop) and OUT/cloud.txt (name and
                                       "study/series/sop.dcm" of the objects for the cloud store)
  forward_objects.py series OUT COUNT  one CT series of COUNT slices of 512x512, 16 bits
"""
import json
import os
import sys

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, generate_uid

CT_IMAGE = "1.2.840.10008.5.1.4.1.1.2"
DX_IMAGE = "1.2.840.10008.5.1.4.1.1.1.1"


def image(path, modality, sop_class, rows=64, columns=64, implicit=False, study=None, series=None,
          with_series=True, seed=0, number=1):
    """Writes one 12-bit image of random pixels; returns its study, series and SOP Instance UID (the
    series also when it is left out of the object)."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ImplicitVRLittleEndian if implicit else ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, implicit
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = study or generate_uid()
    series = series or generate_uid()
    if with_series:
        ds.SeriesInstanceUID = series
    ds.Modality, ds.PatientName, ds.PatientID, ds.InstanceNumber = modality, "Forward^Peer", "FWD1", number
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    pixels = np.random.default_rng(seed).integers(0, 4096, (rows, columns), dtype=np.uint16)
    ds.PixelData = pixels.astype("<u2").tobytes()
    ds.save_as(path, write_like_original=False)
    return {"study": ds.StudyInstanceUID, "series": series, "sop": ds.SOPInstanceUID}


def peer_set(out):
    os.makedirs(out, exist_ok=True)
    kinds = {
        "ct": dict(modality="CT", sop_class=CT_IMAGE, implicit=True),
        "px": dict(modality="PX", sop_class=DX_IMAGE),
        "dx": dict(modality="DX", sop_class=DX_IMAGE),
        "pano": dict(modality="PX", sop_class=DX_IMAGE, rows=256, columns=512),
        "noseries": dict(modality="PX", sop_class=DX_IMAGE, with_series=False),
        "big": dict(modality="PX", sop_class=DX_IMAGE, rows=5000, columns=10000),
    }
    manifest = {name: image(f"{out}/{name}.dcm", seed=i, **kind) for i, (name, kind) in enumerate(kinds.items())}
    with open(f"{out}/manifest.json", "w") as f:
        json.dump(manifest, f)
    with open(f"{out}/cloud.txt", "w") as f:
        for name in ("pano", "noseries", "big"):
            m = manifest[name]
            f.write(f"{name} {m['study']}/{m['series']}/{m['sop']}.dcm\n")


def ct_series(out, count):
    os.makedirs(out, exist_ok=True)
    study, series = generate_uid(), generate_uid()
    for n in range(count):
        image(f"{out}/{n:03d}.dcm", "CT", CT_IMAGE, 512, 512, study=study, series=series, seed=n, number=n + 1)


if __name__ == "__main__":
    if sys.argv[1] == "peer":
        peer_set(sys.argv[2])
    else:
        ct_series(sys.argv[2], int(sys.argv[3]))
