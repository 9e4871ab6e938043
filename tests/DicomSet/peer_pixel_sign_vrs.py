"""Table of implicit VR objects (Pixel Representation 1, 0 or none; the smallest, largest and
padding values at the top and in items with and without a Pixel Representation of their own), each
written explicit by dcm_tool through every way the product writes one (a file saved in another
syntax, a compression, a received body recoded) and read back by pydicom: each element's VR and
value must be those its Pixel Representation gives to the bytes sent."""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.filereader import read_dataset
from pydicom.uid import ImplicitVRLittleEndian, generate_uid

TOOL = sys.argv[1]
CT = "1.2.840.10008.5.1.4.1.1.2"
SIGN_TAGS = [0x00280106, 0x00280107, 0x00280108, 0x00280109, 0x00280110, 0x00280111, 0x00280120, 0x00280121]
# The raw 16-bit word each element holds: negative values when the pixels are signed.
WORDS = {0x00280106: 0xF830, 0x00280107: 0x0BB8, 0x00280108: 0xFC18, 0x00280109: 0x0FA0,
         0x00280110: 0xF831, 0x00280111: 0x0BB9, 0x00280120: 0xF830, 0x00280121: 0xF82F}
ICON = 0x00880200           # an item with pixels of its own
REFERENCED = 0x00081140     # an item without


def sign_elements(ds, signed, tags):
    for tag in tags:
        word = WORDS[tag]
        value = struct.unpack("<h", struct.pack("<H", word))[0] if signed else word
        ds.add_new(tag, "SS" if signed else "US", value)


def pixels(ds, representation, size=8):
    ds.Rows = ds.Columns = size
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 15
    if representation is not None:
        ds.PixelRepresentation = representation
    values = np.arange(size * size, dtype=np.int32) * 37 - 1000
    dtype = "<i2" if representation == 1 else "<u2"
    ds.PixelData = (values if representation == 1 else values % 65536).astype(dtype).tobytes()


# name, the top level's Pixel Representation, the icon item's (absent: no icon), whether an item
# without one holds a padding value.
CASES = [
    ("signed", 1, None, False),
    ("unsigned", 0, None, False),
    ("no representation", None, None, False),
    ("signed, unsigned icon, plain item", 1, 0, True),
    ("unsigned, signed icon, plain item", 0, 1, True),
]


def write(path, top, icon, plain_item):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID = CT, generate_uid()
    meta.TransferSyntaxUID = ImplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, True
    ds.SOPClassUID, ds.SOPInstanceUID = CT, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.Modality, ds.PatientID = "CT", "SIGN-1"
    pixels(ds, top)
    sign_elements(ds, top == 1, SIGN_TAGS)
    expected = {(): (top == 1, SIGN_TAGS)}
    if plain_item:
        item = Dataset()
        item.ReferencedSOPClassUID, item.ReferencedSOPInstanceUID = CT, generate_uid()
        sign_elements(item, top == 1, [0x00280120])
        ds.add_new(REFERENCED, "SQ", [item])
        expected[(REFERENCED,)] = (top == 1, [0x00280120])
    if icon is not None:
        item = Dataset()
        pixels(item, icon, 4)
        sign_elements(item, icon == 1, [0x00280106, 0x00280107, 0x00280120])
        ds.add_new(ICON, "SQ", [item])
        expected[(ICON,)] = (icon == 1, [0x00280106, 0x00280107, 0x00280120])
    ds.save_as(path, write_like_original=False)
    return expected


def check(label, ds, expected):
    failures = []
    for path, (signed, tags) in expected.items():
        level = ds
        for tag in path:
            level = level[tag].value[0]
        for tag in tags:
            element = level[tag]
            word = WORDS[tag]
            want = (struct.unpack("<h", struct.pack("<H", word))[0] if signed else word, "SS" if signed else "US")
            got = (element.value, element.VR)
            if got != want:
                failures.append("%s: %s%08X: %r, expected %r" % (label, "".join("%08X/" % t for t in path), tag, got, want))
    return failures


def run(*args):
    done = subprocess.run([TOOL] + list(args), capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("dcm_tool %s: %s" % (" ".join(args), done.stderr))
    return done.stdout


def main():
    failures, checked = [], 0
    with tempfile.TemporaryDirectory() as work:
        for n, (name, top, icon, plain_item) in enumerate(CASES):
            source = os.path.join(work, "%d.dcm" % n)
            expected = write(source, top, icon, plain_item)
            ways = [("explicit little endian", ["change-ts", source, "{out}", "1.2.840.10008.1.2.1"]),
                    ("explicit big endian", ["change-ts", source, "{out}", "1.2.840.10008.1.2.2"])]
            if top is not None:
                ways += [("JPEG lossless", ["compress", source, "{out}", "--ts", "1.2.840.10008.1.2.4.70"]),
                         ("JPEG 2000", ["compress", source, "{out}", "--ts", "1.2.840.10008.1.2.4.90"])]
            for way, args in ways:
                out = os.path.join(work, "%d-%s.dcm" % (n, way.replace(" ", "-")))
                run(*[a.replace("{out}", out) for a in args])
                failures += check("%s, %s" % (name, way), pydicom.dcmread(out), expected)
                checked += 1
            # A received data set's body, read by the message data set and written explicit.
            body = os.path.join(work, "%d.body" % n)
            run("body-recode", source, body, "1.2.840.10008.1.2.1")
            with open(body, "rb") as f:
                ds = read_dataset(f, is_implicit_VR=False, is_little_endian=True)
            failures += check("%s, received body" % name, ds, expected)
            checked += 1
    for failure in failures:
        print("FAIL", failure)
    print("%d writes checked, %d wrong elements" % (checked, len(failures)))
    return 1 if failures else 0


sys.exit(main())
