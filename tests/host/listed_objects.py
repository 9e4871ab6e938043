"""Objects for the checks that feed the upload list: pydicom's MR_small made a new instance of a
study and series, and the name the list stores an object under."""
import math
import os
import subprocess
import tempfile

import pydicom
import pydicom.data
from pydicom.uid import generate_uid

MR_SMALL = os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "MR_small.dcm")


def make_object(study, series, rows=None):
    """pydicom's MR_small as a new instance of the study and series: the dataset and its bytes."""
    ds = pydicom.dcmread(MR_SMALL)
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    if rows:
        ds.Rows = ds.Columns = rows
        ds.PixelData = bytes(range(256)) * (rows * rows * 2 // 256)
    path = tempfile.mktemp(suffix=".dcm")
    ds.save_as(path, write_like_original=False)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return ds, data


def drop(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def bucket(data, multiplier, divisor):
    h = 0
    for byte in data:
        h = (h * multiplier + (byte - 256 if byte > 127 else byte)) & 0xFFFFFFFF
    if h >= 1 << 31:
        h -= 1 << 32
    r = int(math.fmod(h, divisor))
    return r + divisor if r < 0 else r


def stored_name(ds):
    key = (ds.StudyInstanceUID + ds.SeriesInstanceUID).encode("gb18030")
    return "%s.%d.%d.dcm" % (ds.SOPInstanceUID, bucket(key, 31, 101), bucket(key, 37, 103))


def same_object(copy, reference, scratch):
    """The stored copy holds the reference's elements and pixels. The analysis may have compressed
    the pixel data losslessly and named the character set: GDCM decompresses the copy, dcmdump
    lists both, and pydicom compares the pixels."""
    raw = os.path.join(scratch, "copy_raw.dcm")
    if subprocess.run(["gdcmconv", "--raw", copy, raw], capture_output=True).returncode != 0:
        return False
    skipped = ("(0002,", "(0008,0005)", "(7fe0,0010)", "(fffc,fffc)", "# Used TransferSyntax")

    def elements(path):
        out = subprocess.run(["dcmdump", path], capture_output=True, text=True).stdout
        return [line for line in out.splitlines() if not line.lstrip().startswith(skipped)]

    same = elements(raw) == elements(reference) and len(elements(reference)) > 10
    return same and pydicom.dcmread(raw).PixelData == pydicom.dcmread(reference).PixelData
