"""Whole data sets through dcm_tool compress / decompress / change-ts against DCMTK, GDCM and pydicom.

- Our lossless JPEG and JPEG 2000 decode with dcmdjpeg and gdcmconv to exactly the source pixels;
  our lossy JPEG at quality 90 decodes with both at 40 dB or better and is marked lossy.
- Files compressed by dcmcjpeg, dcmcjpls, dcmcrle and gdcmconv, and pydicom's compressed test
  files, decompress to the pixels the peers' own decoders give; data stored under ".4.81" by older
  versions still decode.
- A switch to big endian reads back in pydicom with the same values.
"""
import os
import sys

import numpy as np
import pydicom
from pydicom.uid import ExplicitVRLittleEndian

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "../.."), "tests", "DicomJpg"))
from peer_frontend_common import Image, base_corpus, native_pixels, psnr, run, work_dir  # noqa: E402

tool = sys.argv[1]
tmp = work_dir()
failures = []
checked = 0

JPEG_LOSSLESS = "1.2.840.10008.1.2.4.70"
JPEG_BASELINE = "1.2.840.10008.1.2.4.50"
JPEG_EXTENDED = "1.2.840.10008.1.2.4.51"
J2K_LOSSLESS = "1.2.840.10008.1.2.4.90"


class Palette(Image):
    """8-bit palette indices with 16-bit lookup tables."""

    def __init__(self, name, frames, rows, columns, seed):
        super().__init__(name, frames, rows, columns, 1, 8, seed=seed)
        rng = np.random.default_rng(seed)
        ramp = np.arange(256, dtype=np.float64) / 255
        # Smooth colour curves, as real palettes have.
        self.luts = [np.round(65535 * ramp ** power).astype(np.uint16) for power in (0.5, 1.0, 2.0)]

    def dataset(self):
        ds = super().dataset()
        ds.PhotometricInterpretation = "PALETTE COLOR"
        for colour, lut in zip(("Red", "Green", "Blue"), self.luts):
            setattr(ds, colour + "PaletteColorLookupTableDescriptor", [256, 0, 16])
            setattr(ds, colour + "PaletteColorLookupTableData", lut.astype("<u2").tobytes())
        return ds

    def expected_rgb(self):
        idx = self.pixels.astype(np.int64)
        return np.stack([(lut[idx] >> 8).astype(np.uint8) for lut in self.luts], axis=-1).tobytes()


CORPUS = base_corpus(1) + [
    Image("rgb8-planar-3frames", 3, 24, 30, 3, 8, planar=1, seed=6),
    Palette("palette-3frames", 3, 24, 31, seed=7),
]


def fail(label, why):
    failures.append("%s: %s" % (label, why))
    print("FAIL", label, why)


def ours(*args):
    result = __import__("subprocess").run([tool] + list(args), capture_output=True)
    return result.returncode == 0


def peer_decode(path, out, peer, options=()):
    if peer == "gdcmconv":
        run(["gdcmconv", "--raw", "-i", path, "-o", out])
    else:
        run([peer] + list(options) + [path, out])


def expected_pixels(image):
    return image.expected_rgb() if isinstance(image, Palette) else image.raw()


# Our compression, the peers' decompression.
for image in CORPUS:
    src = os.path.join(tmp, image.name + ".dcm")
    image.write(src)
    cases = [(JPEG_LOSSLESS, None, ["dcmdjpeg", "gdcmconv"]), (J2K_LOSSLESS, None, ["gdcmconv"])]
    if image.bits_stored <= 12:
        lossy_uid = JPEG_BASELINE if image.bits_stored <= 8 else JPEG_EXTENDED
        cases.append((lossy_uid, 90, ["dcmdjpeg", "gdcmconv"]))
    for uid, quality, peers in cases:
        label = "%s -> %s" % (image.name, uid)
        comp = os.path.join(tmp, "ours.dcm")
        args = ["compress", src, comp, "--ts", uid] + (["--quality", str(quality)] if quality else [])
        if not ours(*args):
            fail(label, "dcm_tool compress failed")
            continue
        cds = pydicom.dcmread(comp)
        lossy = quality is not None
        if lossy and (cds.get("LossyImageCompression") != "01" or "LossyImageCompressionMethod" not in cds):
            fail(label, "not marked lossy")
        if str(cds.SOPInstanceUID) != str(pydicom.dcmread(src).SOPInstanceUID):
            fail(label, "SOP Instance UID changed")
        for peer in peers:
            checked += 1
            ref = os.path.join(tmp, "peer.dcm")
            try:
                peer_decode(comp, ref, peer)
            except Exception as e:  # the peer refusing our file is a failure of ours
                fail(label + " " + peer, "peer could not decode: %s" % e)
                continue
            rds, got = native_pixels(ref)
            want = expected_pixels(image)
            if len(got) == len(want) + 1:
                got = got[:-1]  # the pad byte of an odd value
            if lossy:
                dtype = image.pixels.dtype.newbyteorder("<")
                value = psnr(got, want, image.bits_stored, dtype) if len(got) == len(want) else 0
                ok = value >= 40
                print("ok" if ok else "FAIL", label, peer, "PSNR %.1f dB" % value)
                if not ok:
                    fail(label + " " + peer, "PSNR %.1f dB" % value)
            elif got != want:
                fail(label + " " + peer, "pixels differ")
            else:
                print("ok", label, peer)

# The peers' compression, our decompression, compared with the peers' decompression.
REFERENCE = {"jpeg": "dcmdjpeg", "jls": "dcmdjpls", "rle": "dcmdrle", "j2k": "gdcmconv"}
# This file's stream holds YCbCr (JFIF component identifiers) under the label RGB: the reference
# converts as the stream says, as our decoder does.
REFERENCE_OPTIONS = {"SC_rgb_jpeg_lossy_gdcm.dcm": ["+cg"]}
PEERS = [
    (["dcmcjpeg", "+e1"], "jpeg", lambda im: True),
    (["dcmcjpeg", "+eb"], "jpeg", lambda im: im.bits_stored <= 8),
    (["dcmcjpeg", "+eb", "+s4"], "jpeg", lambda im: im.samples == 3),
    (["dcmcjpeg", "+ee"], "jpeg", lambda im: im.bits_stored <= 12),
    (["dcmcjpls", "+el"], "jls", lambda im: True),
    (["dcmcjpls", "+en"], "jls", lambda im: not im.signed),
    (["dcmcrle"], "rle", lambda im: True),
    (["gdcmconv", "--j2k"], "j2k", lambda im: True),
    (["gdcmconv", "--jpeg"], "jpeg", lambda im: True),
]


def compare_decompression(label, path, kind):
    global checked
    ref = os.path.join(tmp, "ref.dcm")
    mine = os.path.join(tmp, "mine.dcm")
    try:
        peer_decode(path, ref, REFERENCE[kind], REFERENCE_OPTIONS.get(os.path.basename(path), []))
    except Exception:
        print("skip", label, "(the peer does not decode it)")
        return
    checked += 1
    if not ours("decompress", path, mine):
        fail(label, "dcm_tool decompress failed")
        return
    mds, got = native_pixels(mine)
    rds, want = native_pixels(ref)
    colour_decoded = kind != "rle" and int(mds.SamplesPerPixel) == 3
    if str(mds.file_meta.TransferSyntaxUID) != ExplicitVRLittleEndian:
        fail(label, "syntax %s after decompression" % mds.file_meta.TransferSyntaxUID)
    elif colour_decoded and (mds.PhotometricInterpretation != "RGB" or int(mds.PlanarConfiguration) != 0):
        fail(label, "decoded colour labelled %s, planar %s" % (mds.PhotometricInterpretation, mds.PlanarConfiguration))
    elif got != want:
        diff = np.count_nonzero(np.frombuffer(got, np.uint8)[:len(want)] != np.frombuffer(want, np.uint8)[:len(got)])
        fail(label, "%d bytes differ (%d vs %d bytes)" % (diff, len(got), len(want)))
    else:
        print("ok", label)


for image in CORPUS:
    if isinstance(image, Palette):
        continue
    src = os.path.join(tmp, image.name + ".dcm")
    for command, kind, wanted in PEERS:
        if not wanted(image):
            continue
        comp = os.path.join(tmp, "peer_comp.dcm")
        try:
            if command[0] == "gdcmconv":
                run(command + ["-i", src, "-o", comp])
            else:
                run(command + [src, comp])
        except Exception:
            print("skip", image.name, " ".join(command), "(the peer fails on it)")
            continue
        compare_decompression("%s %s" % (image.name, " ".join(command)), comp, kind)
        if command == ["dcmcjpeg", "+eb"]:
            # Older versions labelled baseline JPEG ".4.81": the decoder follows the stream.
            old = pydicom.dcmread(comp)
            old.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.81"
            relabelled = os.path.join(tmp, "relabelled.dcm")
            old.save_as(relabelled)
            ref = os.path.join(tmp, "ref81.dcm")
            run(["dcmdjpeg", comp, ref])
            mine = os.path.join(tmp, "mine81.dcm")
            checked += 1
            if not ours("decompress", relabelled, mine) or native_pixels(mine)[1] != native_pixels(ref)[1]:
                fail(image.name + " .4.81", "stored as .4.81 does not decode like baseline JPEG")
            else:
                print("ok", image.name, "stored as .4.81")

data_dir = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
KIND = {"1.2.840.10008.1.2.5": "rle", "1.2.840.10008.1.2.4.80": "jls", "1.2.840.10008.1.2.4.81": "jls",
        "1.2.840.10008.1.2.4.90": "j2k", "1.2.840.10008.1.2.4.91": "j2k"}
for name in sorted(os.listdir(data_dir)):
    path = os.path.join(data_dir, name)
    try:
        ds = pydicom.dcmread(path)
        uid = str(ds.file_meta.TransferSyntaxUID)
    except Exception:
        continue
    if not uid.startswith("1.2.840.10008.1.2.4.") and uid != "1.2.840.10008.1.2.5":
        continue
    if "PixelData" not in ds or name.startswith("J2K_pixelrep") or "embedded-sequence" in name:
        continue
    compare_decompression("pydicom " + name, path, KIND.get(uid, "jpeg"))

# Little endian to big endian and back: pydicom reads the same values each way.
for image in CORPUS[2:4]:
    src = os.path.join(tmp, image.name + ".dcm")
    big = os.path.join(tmp, "big.dcm")
    back = os.path.join(tmp, "back.dcm")
    checked += 1
    if not ours("change-ts", src, big, "1.2.840.10008.1.2.2") or not ours("change-ts", big, back, ExplicitVRLittleEndian):
        fail(image.name + " byte order", "dcm_tool change-ts failed")
        continue
    a, b, c = (pydicom.dcmread(p) for p in (src, big, back))
    if b.is_little_endian or not np.array_equal(a.pixel_array, b.pixel_array) or a.Rows != b.Rows:
        fail(image.name + " big endian", "values differ")
    elif c.PixelData != a.PixelData:
        fail(image.name + " back to little endian", "pixel bytes differ")
    else:
        print("ok", image.name, "big endian and back")

for f in failures:
    print("FAIL:", f)
print("%d checks, %d failures" % (checked, len(failures)))
sys.exit(1 if failures or checked == 0 else 0)
