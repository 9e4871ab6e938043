"""Helpers of the DicomJpg peer scripts: small DICOM images written with pydicom, JPEG markers."""
import os
import subprocess

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"


def write_image(path, pixels, bits_stored, photometric):
    """pixels: (frames, rows, columns[, samples]) unsigned array, written little endian."""
    frames, rows, columns = pixels.shape[:3]
    samples = pixels.shape[3] if pixels.ndim == 4 else 1
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = SECONDARY_CAPTURE
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName = "Codec^Peer"
    ds.Modality = "OT"
    ds.Rows = rows
    ds.Columns = columns
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    if samples > 1:
        ds.PlanarConfiguration = 0
    ds.BitsAllocated = 8 if pixels.dtype == np.uint8 else 16
    ds.BitsStored = bits_stored
    ds.HighBit = bits_stored - 1
    ds.PixelRepresentation = 0
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.PixelData = pixels.astype(pixels.dtype.newbyteorder("<")).tobytes()
    ds.save_as(path, write_like_original=False)


def test_pattern(frames, rows, columns, samples, bits, seed):
    """Smooth ramps with noise: compresses like an image, exercises every bit."""
    rng = np.random.default_rng(seed)
    top = (1 << bits) - 1
    y, x = np.mgrid[0:rows, 0:columns]
    shape = (frames, rows, columns) + ((samples,) if samples > 1 else ())
    base = np.zeros(shape, dtype=np.int64)
    for f in range(frames):
        ramp = (x * 7 + y * 5 + f * 11) * top // max(1, 7 * columns + 5 * rows)
        if samples > 1:
            for s in range(samples):
                base[f, ..., s] = (ramp + s * top // 3) % (top + 1)
        else:
            base[f] = ramp
    noisy = np.clip(base + rng.integers(-top // 20 - 1, top // 20 + 2, size=shape), 0, top)
    return noisy.astype(np.uint8 if bits <= 8 else np.uint16)


def sof_precision(stream):
    """Sample precision of the first SOF marker, 0 when there is none."""
    i = 2
    while i + 4 < len(stream):
        if stream[i] != 0xFF:
            return 0
        marker = stream[i + 1]
        if marker in (0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF):
            return stream[i + 4]
        if 0xD0 <= marker <= 0xD9 or marker == 0x01:
            i += 2
            continue
        i += 2 + int.from_bytes(stream[i + 2:i + 4], "big")
    return 0


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


def frames_of(path):
    ds = pydicom.dcmread(path)
    count = int(getattr(ds, "NumberOfFrames", 1) or 1)
    return ds, list(pydicom.encaps.generate_pixel_data_frame(ds.PixelData, count))


def work_dir():
    """A scratch folder that goes when the script ends, however it ends short of being killed."""
    import atexit, shutil, tempfile
    path = tempfile.mkdtemp(prefix="dicomjpg_peer_")
    atexit.register(shutil.rmtree, path, True)
    return path
