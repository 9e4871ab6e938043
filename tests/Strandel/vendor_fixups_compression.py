"""The compression that ends the vendor fix-ups, read back by independent decoders: a 16-bit CT
becomes lossless JPEG that dcmdjpeg decodes to exactly its pixels, a 12-bit one with garbage above
Bits Stored to exactly its stored bits; a smooth 8-bit panoramic image
becomes lossy JPEG 2000 that gdcmconv --raw decodes close to the original; reports and
presentation states are never compressed; an object that arrives compressed and that no rule
touches is left alone.

Usage: vendor_fixups_compression.py BIN_DIR SCRATCH
"""
import math
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom

warnings.simplefilter("ignore")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vendor_fixups_cases as cases  # noqa: E402  (the object maker and the tool runner)

SCRATCH = cases.SCRATCH
failures = []


def check(name, got, want, what):
    if got != want:
        failures.append(f"{name}: {what} is {got!r}, expected {want!r}")


def path(name):
    return os.path.join(SCRATCH, name)


def write_pixels(src, pixels, bits, **elements):
    """An object of make() with the given pixel array (rows x columns)."""
    cases.make(src, rows=pixels.shape[0], columns=pixels.shape[1], **elements)
    ds = pydicom.dcmread(src)
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, bits, bits - 1
    ds.PixelData = pixels.tobytes()
    ds["PixelData"].VR = "OW" if bits > 8 else "OB"
    ds.save_as(src, write_like_original=True)


def native_pixels(dcm, dtype, shape):
    return np.frombuffer(pydicom.dcmread(dcm).PixelData, dtype=dtype)[: shape[0] * shape[1]].reshape(shape)


def syntax(dcm):
    return str(pydicom.dcmread(dcm).file_meta.TransferSyntaxUID)


def ct_lossless():
    name = "16-bit CT"
    rng = np.random.default_rng(7)
    pixels = rng.integers(0, 65536, size=(64, 80), dtype=np.uint16)
    write_pixels(path("ct.dcm"), pixels, 16, SOPClassUID=cases.CT, Modality="CT", Manufacturer="ACME")
    check(name, cases.fixup(path("ct.dcm"), path("ct.out.dcm")), True, "the result")
    check(name, syntax(path("ct.out.dcm")), "1.2.840.10008.1.2.4.70", "the transfer syntax")
    subprocess.run(["dcmdjpeg", path("ct.out.dcm"), path("ct.dj.dcm")], check=True)
    check(name, np.array_equal(native_pixels(path("ct.dj.dcm"), "<u2", pixels.shape), pixels), True,
          "dcmdjpeg's pixels equal to the original")


def ct_12_bit_high_bits_set():
    """Bits above Bits Stored are no part of the value: the lossless output keeps every stored bit."""
    name = "12-bit CT with high bits set"
    rng = np.random.default_rng(12)
    stored = rng.integers(0, 4096, size=(64, 64), dtype=np.uint16)
    pixels = stored | (rng.integers(1, 16, size=stored.shape, dtype=np.uint16) << 12)
    write_pixels(path("ct12.dcm"), pixels, 16, SOPClassUID=cases.CT, Modality="CT", Manufacturer="ACME")
    ds = pydicom.dcmread(path("ct12.dcm"))
    ds.BitsStored, ds.HighBit = 12, 11
    ds.save_as(path("ct12.dcm"), write_like_original=True)
    check(name, cases.fixup(path("ct12.dcm"), path("ct12.out.dcm")), True, "the result")
    check(name, syntax(path("ct12.out.dcm")), "1.2.840.10008.1.2.4.70", "the transfer syntax")
    subprocess.run(["dcmdjpeg", path("ct12.out.dcm"), path("ct12.dj.dcm")], check=True)
    decoded = native_pixels(path("ct12.dj.dcm"), "<u2", pixels.shape) & 0x0FFF
    changed = int(np.count_nonzero(decoded != stored))
    check(name, changed, 0, "pixels changed within Bits Stored")


def panoramic_jpeg2000():
    name = "8-bit panoramic"
    y, x = np.mgrid[0:96, 0:200]
    pixels = (127 + 100 * np.sin(x / 23.0) * np.cos(y / 17.0)).astype(np.uint8)
    write_pixels(path("pano.dcm"), pixels, 8, Modality="PANO", Manufacturer="ACME")
    check(name, cases.fixup(path("pano.dcm"), path("pano.out.dcm")), True, "the result")
    check(name, syntax(path("pano.out.dcm")), "1.2.840.10008.1.2.4.91", "the transfer syntax")
    subprocess.run(["gdcmconv", "--raw", path("pano.out.dcm"), path("pano.raw.dcm")], check=True)
    decoded = native_pixels(path("pano.raw.dcm"), np.uint8, pixels.shape).astype(np.float64)
    mse = np.mean((decoded - pixels.astype(np.float64)) ** 2)
    psnr = float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)
    print(f"panoramic JPEG 2000 at quality 70: PSNR {psnr:.1f} dB after gdcmconv --raw")
    if psnr < 30:
        failures.append(f"{name}: PSNR {psnr:.1f} dB is below 30 dB")


def never_compressed():
    for name, sop, maker, result in [("structured report", cases.SR_BASIC, "ACME", True),
                                     ("presentation state", cases.GSPS, "KORVAL", False)]:
        src, dst = path(f"{maker}.dcm"), path(f"{maker}.out.dcm")
        cases.make(src, SOPClassUID=sop, Modality="SR" if sop == cases.SR_BASIC else "PR", Manufacturer=maker)
        check(name, cases.fixup(src, dst), result, "the result")
        check(name, syntax(dst), cases.EXPLICIT, "the transfer syntax")
        check(name, pydicom.dcmread(dst).PixelData, pydicom.dcmread(src).PixelData, "the pixel bytes")
        if not result:
            check(name, open(dst, "rb").read(), open(src, "rb").read(), "the file's bytes")


def arrived_compressed():
    name = "compressed KORVAL object"
    cases.make(path("korval.dcm"), Modality="OT")
    subprocess.run(["dcmcjpeg", "+e1", path("korval.dcm"), path("korval.jpg.dcm")], check=True)
    check(name, cases.fixup(path("korval.jpg.dcm"), path("korval.out.dcm")), False, "the result")
    check(name, open(path("korval.out.dcm"), "rb").read(), open(path("korval.jpg.dcm"), "rb").read(),
          "the file's bytes")


def main():
    for step in (ct_lossless, ct_12_bit_high_bits_set, panoramic_jpeg2000, never_compressed, arrived_compressed):
        step()
    for failure in failures:
        print(failure)
    print(f"compression checks: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
