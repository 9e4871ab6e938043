"""Helpers of the codec front-end peer checks: a pixel corpus written with pydicom and numpy,
fragments and reference pixels read back with pydicom, and the jpg_tool front-end commands."""
import atexit
import os
import shutil
import subprocess
import tempfile

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"


class Image:
    """A corpus image: pixels (frames, rows, columns[, samples]) plus how DICOM describes them."""

    def __init__(self, name, frames, rows, columns, samples, bits_stored, signed=False, planar=0, seed=1):
        self.name, self.frames, self.rows, self.columns = name, frames, rows, columns
        self.samples, self.bits_stored, self.signed, self.planar = samples, bits_stored, signed, planar
        self.bits_allocated = 8 if bits_stored <= 8 else 16
        rng = np.random.default_rng(seed)
        top = (1 << bits_stored) - 1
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
        # Sensor-like noise of about 1% of the range on top of smooth ramps.
        noisy = np.clip(base + rng.integers(-top // 100 - 1, top // 100 + 2, size=shape), 0, top)
        if signed:
            noisy = noisy - (1 << (bits_stored - 1))
            self.pixels = noisy.astype(np.int16 if self.bits_allocated == 16 else np.int8)
        else:
            self.pixels = noisy.astype(np.uint8 if self.bits_allocated == 8 else np.uint16)

    def frame_bytes(self):
        return self.rows * self.columns * self.samples * self.bits_allocated // 8

    def raw(self):
        """Native bytes, samples of a pixel interleaved."""
        return self.pixels.astype(self.pixels.dtype.newbyteorder("<")).tobytes()

    def stored(self):
        """Native bytes as the DICOM file holds them (planes per frame when planar)."""
        if self.samples > 1 and self.planar:
            return np.ascontiguousarray(np.moveaxis(self.pixels, -1, 1)).astype(
                self.pixels.dtype.newbyteorder("<")).tobytes()
        return self.raw()

    def dataset(self):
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
        ds.Rows, ds.Columns, ds.SamplesPerPixel = self.rows, self.columns, self.samples
        ds.PhotometricInterpretation = "RGB" if self.samples == 3 else "MONOCHROME2"
        if self.samples > 1:
            ds.PlanarConfiguration = self.planar
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = self.bits_allocated, self.bits_stored, self.bits_stored - 1
        ds.PixelRepresentation = 1 if self.signed else 0
        if self.frames > 1:
            ds.NumberOfFrames = self.frames
        ds.PixelData = self.stored()
        ds["PixelData"].VR = "OB" if self.bits_allocated == 8 else "OW"
        return ds

    def write(self, path):
        self.dataset().save_as(path, write_like_original=False)


def base_corpus(seed):
    """The images every codec check runs: mono 8-bit (odd size, and 3 frames), 12-bit over 10
    frames, signed 16-bit, RGB of odd size; seeds seed, seed + 1, ..."""
    return [
        Image("mono8-odd", 1, 61, 37, 1, 8, seed=seed),
        Image("mono8-3frames", 3, 32, 48, 1, 8, seed=seed + 1),
        Image("mono12-10frames", 10, 23, 19, 1, 12, seed=seed + 2),
        Image("signed16", 1, 40, 33, 1, 16, signed=True, seed=seed + 3),
        Image("rgb8", 1, 27, 35, 3, 8, seed=seed + 4),
    ]


def encapsulated_file(path, image, fragments, uid):
    """A file of image's attributes with these fragments under uid."""
    ds = image.dataset()
    ds.file_meta.TransferSyntaxUID = uid
    if image.samples > 1:
        ds.PlanarConfiguration = 0
    ds.PixelData = encapsulate(fragments)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    ds.save_as(path, write_like_original=False)


def fragments_of(path):
    """Dataset and one byte string per frame (fragments of a frame joined)."""
    ds = pydicom.dcmread(path)
    count = int(getattr(ds, "NumberOfFrames", 1) or 1)
    return ds, [bytes(f) for f in pydicom.encaps.generate_pixel_data_frame(ds.PixelData, count)]


def native_pixels(path):
    """Native pixel bytes of an uncompressed file, colour-by-pixel, plus its dataset."""
    ds = pydicom.dcmread(path)
    data = bytes(ds.PixelData)
    samples = int(ds.SamplesPerPixel)
    if samples > 1 and int(getattr(ds, "PlanarConfiguration", 0)) == 1:
        data = planes_to_pixels(data, ds)
    return ds, data


def _shape(ds):
    frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
    width = int(ds.BitsAllocated) // 8
    return frames, int(ds.Rows) * int(ds.Columns), int(ds.SamplesPerPixel), width


def planes_to_pixels(data, ds):
    frames, pixels, samples, width = _shape(ds)
    a = np.frombuffer(data, np.uint8)[:frames * pixels * samples * width].reshape(frames, samples, pixels, width)
    return np.ascontiguousarray(a.transpose(0, 2, 1, 3)).tobytes()


def pixels_to_planes(data, ds):
    frames, pixels, samples, width = _shape(ds)
    a = np.frombuffer(data, np.uint8)[:frames * pixels * samples * width].reshape(frames, pixels, samples, width)
    return np.ascontiguousarray(a.transpose(0, 2, 1, 3)).tobytes()


def run(args):
    return subprocess.run(args, check=True, capture_output=True)


def work_dir():
    """A scratch folder that goes when the script ends, however it ends short of being killed."""
    path = tempfile.mkdtemp(prefix="frontend_peer_")
    atexit.register(shutil.rmtree, path, True)
    return path


def decode_with_tool(tool, tmp, kind, bits, rows, columns, samples, frames, out_size, fragments):
    paths = []
    for i, f in enumerate(fragments):
        p = os.path.join(tmp, "frag.%d" % i)
        with open(p, "wb") as fh:
            fh.write(f)
        paths.append(p)
    out = os.path.join(tmp, "decoded.raw")
    result = subprocess.run([tool, "frames-decode", kind, str(bits), str(rows), str(columns), str(samples),
                             str(frames), str(out_size), out] + paths, capture_output=True)
    if result.returncode != 0:
        return None
    with open(out, "rb") as fh:
        return fh.read()


def encode_with_tool(tool, tmp, image, is_j2k, quality):
    raw = os.path.join(tmp, "in.raw")
    with open(raw, "wb") as fh:
        fh.write(image.raw())
    prefix = os.path.join(tmp, "enc")
    bits = image.bits_stored if image.bits_stored > 8 else image.bits_allocated
    result = run([tool, "frames-encode", str(is_j2k), str(quality), str(bits), str(image.rows), str(image.columns),
                  str(image.samples), str(image.frames), raw, prefix])
    fragments = []
    for i in range(image.frames):
        with open("%s.%d" % (prefix, i), "rb") as fh:
            fragments.append(fh.read())
    return result.stdout.decode().strip(), fragments


def psnr(a, b, bits, dtype):
    x = np.frombuffer(a, dtype).astype(np.float64)
    y = np.frombuffer(b, dtype).astype(np.float64)
    mse = np.mean((x - y) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(((1 << bits) - 1) ** 2 / mse)
