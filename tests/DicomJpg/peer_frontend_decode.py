"""Fragments written by dcmcjpeg, dcmcjpls, dcmcrle and gdcmconv, and pydicom's compressed test
files, decode through our front ends to exactly the pixels the peers' own decoders give."""
import os
import sys

import numpy as np
import pydicom

from peer_frontend_common import (Image, base_corpus, decode_with_tool, fragments_of, native_pixels, pixels_to_planes,
                                  run, work_dir)

tool = sys.argv[1]
tmp = work_dir()
failures = []
checked = 0
skipped = []

CORPUS = base_corpus(1) + [Image("rgb8-planar-3frames", 3, 17, 21, 3, 8, planar=1, seed=6)]

# peer compressor, its options, our front end, which images
# The reference decoder of each kind. GDCM's own JPEG-LS decoder gets non-interleaved colour
# streams wrong, so DCMTK's is the reference for JPEG-LS.
REFERENCE = {"jpeg": ["dcmdjpeg"], "jls": ["dcmdjpls"], "rle": ["dcmdrle"], "j2k": ["gdcmconv", "--raw"]}
# pydicom files whose label disagrees with their stream: the stream holds YCbCr (JFIF component
# identifiers) under the label RGB, so the reference converts as the stream says.
REFERENCE_OPTIONS = {"SC_rgb_jpeg_lossy_gdcm.dcm": ["+cg"]}
PEERS = [
    ("dcmcjpeg", ["+e1"], "jpeg", lambda im: True),
    ("dcmcjpeg", ["+el"], "jpeg", lambda im: True),
    ("dcmcjpeg", ["+eb"], "jpeg", lambda im: im.bits_stored <= 8),
    ("dcmcjpeg", ["+eb", "+s4"], "jpeg", lambda im: im.samples == 3),
    ("dcmcjpeg", ["+eb", "+cr"], "jpeg", lambda im: im.samples == 3),
    ("dcmcjpeg", ["+ee"], "jpeg", lambda im: im.bits_stored <= 12),
    ("dcmcjpls", ["+el"], "jls", lambda im: True),
    ("dcmcjpls", ["+en"], "jls", lambda im: not im.signed),
    ("dcmcjpls", ["+el", "+in"], "jls", lambda im: im.samples == 3),
    ("dcmcjpls", ["+el", "+is"], "jls", lambda im: im.samples == 3),
    ("dcmcrle", [], "rle", lambda im: True),
    ("gdcmconv", ["--jpeg"], "jpeg", lambda im: True),
    ("gdcmconv", ["--jpegls"], "jls", lambda im: True),
    ("gdcmconv", ["--j2k"], "j2k", lambda im: True),
    ("gdcmconv", ["--rle"], "rle", lambda im: True),
]


def compare(label, kind, cds, fragments, reference_path):
    """Decodes fragments with our front end (geometry from cds) against the reference file."""
    global checked
    rds, want = native_pixels(reference_path)
    frames = int(getattr(cds, "NumberOfFrames", 1) or 1)
    samples = int(cds.SamplesPerPixel)
    bits = int(cds.BitsAllocated)
    if kind == "rle" and samples > 1:
        want = pixels_to_planes(want, rds)  # RLE frames come back colour-by-plane
    ours = decode_with_tool(tool, tmp, kind, bits, int(cds.Rows), int(cds.Columns), samples, frames, len(want),
                            fragments)
    checked += 1
    if ours is None:
        failures.append(label + ": our decoder failed")
    elif ours != want:
        diff = np.count_nonzero(np.frombuffer(ours, np.uint8) != np.frombuffer(want, np.uint8))
        failures.append("%s: %d of %d bytes differ" % (label, diff, len(want)))
    else:
        return True
    return False


for image in CORPUS:
    src = os.path.join(tmp, image.name + ".dcm")
    image.write(src)
    for compressor, options, kind, wanted in PEERS:
        decompressor = REFERENCE[kind]
        if not wanted(image):
            continue
        label = "%s %s %s" % (image.name, compressor, " ".join(options))
        comp = os.path.join(tmp, "c.dcm")
        ref = os.path.join(tmp, "r.dcm")
        try:
            if compressor == "gdcmconv":
                run(["gdcmconv"] + options + ["-i", src, "-o", comp])
            else:
                run([compressor] + options + [src, comp])
            if decompressor[0] == "gdcmconv":
                run(decompressor + ["-i", comp, "-o", ref])
            else:
                run(decompressor + [comp, ref])
        except Exception:
            # Some peers refuse some images (gdcmconv --rle aborts on odd sizes, for one).
            print("skip", label, "(the peer fails on it)")
            skipped.append(label)
            continue
        cds, fragments = fragments_of(comp)
        ok = compare(label, kind, cds, fragments, ref)
        print("ok" if ok else "FAIL", label, "(%s)" % cds.file_meta.TransferSyntaxUID)

# pydicom's compressed test files against the peer that decodes each kind.
data_dir = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
KIND = {"1.2.840.10008.1.2.5": "rle", "1.2.840.10008.1.2.4.80": "jls", "1.2.840.10008.1.2.4.81": "jls",
        "1.2.840.10008.1.2.4.90": "j2k", "1.2.840.10008.1.2.4.91": "j2k"}
for name in sorted(os.listdir(data_dir)):
    path = os.path.join(data_dir, name)
    try:
        ds = pydicom.dcmread(path, stop_before_pixels=False)
        uid = str(ds.file_meta.TransferSyntaxUID)
    except Exception:
        continue
    if not uid.startswith("1.2.840.10008.1.2.4.") and uid != "1.2.840.10008.1.2.5":
        continue
    if "PixelData" not in ds or name.startswith("J2K_pixelrep") or "embedded-sequence" in name:
        continue
    kind = KIND.get(uid, "jpeg")
    ref = os.path.join(tmp, "p.dcm")
    decompressor = REFERENCE[kind] + REFERENCE_OPTIONS.get(name, [])
    peer = decompressor + (["-i", path, "-o", ref] if decompressor[0] == "gdcmconv" else [path, ref])
    try:
        run(peer)
    except Exception:
        print("skip", name, "(the peer does not decode it)")
        continue
    cds, fragments = fragments_of(path)
    ok = compare("pydicom " + name, kind, cds, fragments, ref)
    print("ok" if ok else "FAIL", "pydicom", name, "(%s)" % uid)

for f in failures:
    print("FAIL:", f)
print("%d checks, %d failures, %d skipped where a peer failed" % (checked, len(failures), len(skipped)))
sys.exit(1 if failures or checked == 0 else 0)
