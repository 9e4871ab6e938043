"""Pixel data through dcm_tool, read back by DCMTK, GDCM and pydicom.

- Resaving encapsulated data keeps its Basic Offset Table and fragments byte for byte (dcmcjpeg's
  4 frames, pydicom's 15-frame RLE dose, frames split over two fragments); our own multi-frame
  encodings get one correct offset per frame and decode with dcmdjpeg / gdcmconv.
- 8-bit JPEG, JPEG-LS and JPEG 2000 streams under Bits Allocated 16 decompress to the source
  values (as dcmdjpeg gives them).
- Byte-order switches: 32-bit dose data big endian -> little endian reads as pydicom reads the
  source and renders in DCMTK as pydicom's own little-endian copy; little -> big endian reads back
  in pydicom; 8-bit data held as OW is swapped by words as dcmconv does.
- An encapsulated object without Pixel Data is relabelled by change-ts.
- Signed JPEG 2000 declares signed components and decodes exactly with gdcmconv.
"""
import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.encaps import encapsulate, generate_pixel_data_fragment
from pydicom.filebase import DicomBytesIO

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "../.."), "tests", "DicomJpg"))
from peer_frontend_common import Image, run, work_dir  # noqa: E402

tool = sys.argv[1]
tmp = work_dir()
data = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
failures = []
checked = 0

JPEG_LOSSLESS = "1.2.840.10008.1.2.4.70"
J2K_LOSSLESS = "1.2.840.10008.1.2.4.90"
LITTLE = "1.2.840.10008.1.2.1"
BIG = "1.2.840.10008.1.2.2"


def path(name):
    return os.path.join(tmp, name)


def check(label, ok, why=""):
    global checked
    checked += 1
    print("ok" if ok else "FAIL", label, "" if ok else why)
    if not ok:
        failures.append("%s: %s" % (label, why))


def ours(*args):
    return subprocess.run([tool] + list(args), capture_output=True).returncode == 0


def values(p):
    return pydicom.dcmread(p).pixel_array


def offset_table(p):
    """(offsets, fragments) of an encapsulated file's Pixel Data."""
    value = pydicom.dcmread(p).PixelData
    fp = DicomBytesIO(value)
    fp.is_little_endian = True
    offsets = pydicom.encaps.get_frame_offsets(fp)[1]
    return offsets, list(generate_pixel_data_fragment(fp))


# Resave keeps the offset table and the fragments byte for byte.
mono = Image("mono8-4frames", 4, 32, 40, 1, 8, seed=11)
mono.write(path("mono.dcm"))
run(["dcmcjpeg", "+e1", path("mono.dcm"), path("dcmtk4.dcm")])
split = pydicom.dcmread(path("dcmtk4.dcm"))
frames = [bytes(f) for f in pydicom.encaps.generate_pixel_data_frame(split.PixelData, 4)]
halves = [part for f in frames for part in (f[:len(f) // 2 & ~1], f[len(f) // 2 & ~1:])]
split.PixelData = encapsulate(halves, fragments_per_frame=1, has_bot=False)
# Two fragments per frame: the table points at every other item.
table, position = [], 0
for i, part in enumerate(halves):
    if i % 2 == 0:
        table.append(position)
    position += 8 + len(part)
bot = b"".join(int(x).to_bytes(4, "little") for x in table)
split.PixelData = b"\xfe\xff\x00\xe0" + len(bot).to_bytes(4, "little") + bot + split.PixelData[8:]
split.save_as(path("split.dcm"))
for name, source in [("dcmcjpeg 4 frames", path("dcmtk4.dcm")), ("rtdose_rle 15 frames", os.path.join(data, "rtdose_rle.dcm")),
                     ("frames over two fragments", path("split.dcm"))]:
    out = path("resaved.dcm")
    if not ours("resave", source, out):
        check("resave " + name, False, "dcm_tool resave failed")
        continue
    check("resave " + name + " keeps the encapsulated value",
          pydicom.dcmread(out).PixelData == pydicom.dcmread(source).PixelData, "Pixel Data bytes differ")
    if "rtdose" in name:
        check("resave " + name + " pydicom values", np.array_equal(values(out), values(source)), "values differ")
    else:
        run(["dcmdjpeg", out, path("dj.dcm")])
        check("resave " + name + " dcmdjpeg", np.array_equal(values(path("dj.dcm")), mono.pixels), "pixels differ")

# Our multi-frame encodings: one offset per frame, each at its frame's item.
for uid, peer in [(JPEG_LOSSLESS, ["dcmdjpeg"]), (J2K_LOSSLESS, ["gdcmconv", "--raw", "-i"])]:
    out = path("ours_multi.dcm")
    if not ours("compress", path("mono.dcm"), out, "--ts", uid):
        check("offset table " + uid, False, "dcm_tool compress failed")
        continue
    offsets, fragments = offset_table(out)
    starts = list(np.cumsum([0] + [8 + len(f) for f in fragments[:-1]]))
    check("offset table %s has one entry per frame" % uid, offsets == starts and len(offsets) == 4,
          "offsets %s for fragments starting at %s" % (offsets, starts))
    decoded = path("peer_multi.dcm")
    run(peer + ([out, "-o", decoded] if peer[0] == "gdcmconv" else [out, decoded]))
    check("offset table %s decodes with %s" % (uid, peer[0]), np.array_equal(values(decoded), mono.pixels),
          "pixels differ")

# 8-bit streams under Bits Allocated 16.
eight = Image("mono8-2frames", 2, 20, 18, 1, 8, seed=12)
eight.write(path("eight.dcm"))
for command in (["dcmcjpeg", "+e1"], ["dcmcjpls", "+el"], ["gdcmconv", "--j2k"]):
    label = "8-bit stream of %s under Bits Allocated 16" % " ".join(command)
    comp = path("eight_comp.dcm")
    run(command + (["-i", path("eight.dcm"), "-o", comp] if command[0] == "gdcmconv" else [path("eight.dcm"), comp]))
    ds = pydicom.dcmread(comp)
    ds.BitsAllocated = 16
    ds.save_as(path("eight_ba16.dcm"))
    mine = path("eight_mine.dcm")
    if not ours("decompress", path("eight_ba16.dcm"), mine):
        check(label, False, "dcm_tool decompress failed")
        continue
    got = pydicom.dcmread(mine)
    check(label, got.BitsAllocated == 16 and len(got.PixelData) == eight.pixels.size * 2 and
          np.array_equal(got.pixel_array, eight.pixels), "values or size differ")
    if command[0] == "dcmcjpeg":
        run(["dcmdjpeg", path("eight_ba16.dcm"), path("eight_dcmtk.dcm")])
        check(label + " as dcmdjpeg", np.array_equal(got.pixel_array, values(path("eight_dcmtk.dcm"))),
              "values differ from dcmdjpeg's")

# Byte order of 32-bit samples: 4-byte units.
expb, rtdose = os.path.join(data, "rtdose_expb.dcm"), os.path.join(data, "rtdose.dcm")
if ours("change-ts", expb, path("dose_le.dcm"), LITTLE):
    check("32-bit big -> little endian, pydicom", np.array_equal(values(path("dose_le.dcm")), values(expb)),
          "values differ")
    rendered = []
    for p in (path("dose_le.dcm"), rtdose):
        run(["dcm2pnm", "--frame", "3", "+Wm", "+op", p, path("frame.pgm")])
        with open(path("frame.pgm"), "rb") as fh:
            rendered.append(fh.read())
    check("32-bit big -> little endian, DCMTK renders it as pydicom's little-endian copy",
          rendered[0] == rendered[1], "frames differ")
else:
    check("32-bit big -> little endian", False, "dcm_tool change-ts failed")
if ours("change-ts", rtdose, path("dose_be.dcm"), BIG):
    be = pydicom.dcmread(path("dose_be.dcm"))
    check("32-bit little -> big endian, pydicom", not be.is_little_endian and
          np.array_equal(be.pixel_array, values(rtdose)), "values differ")
else:
    check("32-bit little -> big endian", False, "dcm_tool change-ts failed")

# 8-bit samples held as OW travel as words.
ow = Image("mono8-ow", 1, 8, 6, 1, 8, seed=13)
ds = ow.dataset()
ds["PixelData"].VR = "OW"
ds.save_as(path("ow8.dcm"), write_like_original=False)
run(["dcmconv", "+tb", path("ow8.dcm"), path("ow8_dcmtk_be.dcm")])
if ours("change-ts", path("ow8.dcm"), path("ow8_be.dcm"), BIG):
    check("8-bit OW little -> big endian as dcmconv +tb",
          pydicom.dcmread(path("ow8_be.dcm")).PixelData == pydicom.dcmread(path("ow8_dcmtk_be.dcm")).PixelData,
          "pixel bytes differ")
    run(["dcmconv", "+te", path("ow8_be.dcm"), path("ow8_back.dcm")])
    check("8-bit OW big endian read back by dcmconv",
          np.array_equal(values(path("ow8_back.dcm")).ravel(), ow.pixels.ravel()),
          "values differ")
else:
    check("8-bit OW little -> big endian", False, "dcm_tool change-ts failed")

# An encapsulated object without Pixel Data is relabelled.
bare = mono.dataset()
del bare.PixelData
bare.file_meta.TransferSyntaxUID = JPEG_LOSSLESS
bare.save_as(path("bare.dcm"), write_like_original=False)
relabelled = path("bare_be.dcm")
check("no Pixel Data: change-ts relabels",
      ours("change-ts", path("bare.dcm"), relabelled, BIG) and
      str(pydicom.dcmread(relabelled).file_meta.TransferSyntaxUID) == BIG and
      pydicom.dcmread(relabelled).Rows == mono.rows, "syntax not changed")

# Signed JPEG 2000: signed components, exact through gdcmconv (one frame: gdcmconv refuses to
# write signed multi-frame images of this kind, even native ones).
signed = Image("signed16", 1, 30, 26, 1, 16, signed=True, seed=14)
signed.write(path("signed.dcm"))
if ours("compress", path("signed.dcm"), path("signed_j2k.dcm"), "--ts", J2K_LOSSLESS):
    stream = pydicom.encaps.generate_pixel_data_frame(pydicom.dcmread(path("signed_j2k.dcm")).PixelData, 1)
    check("signed JPEG 2000 declares signed components", next(stream)[42] == 0x80 | 15, "Ssiz not signed")
    run(["gdcmconv", "--raw", "-i", path("signed_j2k.dcm"), "-o", path("signed_back.dcm")])
    check("signed JPEG 2000 decodes exactly with gdcmconv",
          np.array_equal(values(path("signed_back.dcm")).ravel(), signed.pixels.ravel()), "values differ")
else:
    check("signed JPEG 2000", False, "dcm_tool compress failed")

for f in failures:
    print("FAIL:", f)
print("%d checks, %d failures" % (checked, len(failures)))
sys.exit(1 if failures or checked == 0 else 0)
