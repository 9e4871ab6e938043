"""JPEG streams written by dcmcjpeg decode with our IJG wrappers to exactly the pixels dcmdjpeg
produces; our lossless streams decode with dcmdjpeg to exactly the input."""
import os
import shutil
import sys

import numpy as np
import pydicom
from pydicom.encaps import encapsulate

from peer_common import frames_of, run, sof_precision, test_pattern, work_dir, write_image

tool = sys.argv[1]
tmp = work_dir()
failures = []

# name, frames, rows, columns, samples, bits stored, photometric, dcmcjpeg options
CASES = [
    ("mono8", 1, 64, 48, 1, 8, "MONOCHROME2", [["+e1"], ["+el"], ["+eb"], ["+ee"], ["+eb", "+q", "40"]]),
    ("mono8-odd", 1, 7, 13, 1, 8, "MONOCHROME2", [["+e1"], ["+eb"]]),
    ("mono8-3frames", 3, 33, 35, 1, 8, "MONOCHROME2", [["+e1"], ["+eb"]]),
    ("mono12", 1, 61, 67, 1, 12, "MONOCHROME2", [["+e1"], ["+el"], ["+ee"]]),
    ("mono16", 1, 40, 50, 1, 16, "MONOCHROME2", [["+e1"], ["+el"]]),
    ("rgb8", 1, 45, 70, 3, 8, "RGB", [["+e1"], ["+el"], ["+eb"], ["+ee"], ["+eb", "+s4"], ["+eb", "+cr"]]),
    ("rgb8-2frames", 2, 17, 19, 3, 8, "RGB", [["+eb"], ["+e1"]]),
]

for name, frames, rows, columns, samples, bits, photometric, option_sets in CASES:
    pixels = test_pattern(frames, rows, columns, samples, bits, seed=len(name))
    src = os.path.join(tmp, name + ".dcm")
    write_image(src, pixels, bits, photometric)
    for options in option_sets:
        label = name + " " + " ".join(options)
        comp = os.path.join(tmp, "c.dcm")
        dec = os.path.join(tmp, "d.dcm")
        run(["dcmcjpeg"] + options + [src, comp])
        run(["dcmdjpeg", "+px", comp, dec])
        expected = pydicom.dcmread(dec)
        cds, streams = frames_of(comp)
        is_ybr = 1 if str(cds.PhotometricInterpretation).startswith("YBR") else 0
        frame_size = len(expected.PixelData) // frames
        for f, stream in enumerate(streams):
            jpg = os.path.join(tmp, "f.jpg")
            raw = os.path.join(tmp, "f.raw")
            with open(jpg, "wb") as fh:
                fh.write(stream)
            precision = sof_precision(stream)
            result = run([tool, "jpeg-decode", str(precision), "0", str(is_ybr), str(frame_size), jpg, raw])
            with open(raw, "rb") as fh:
                ours = fh.read()
            want = expected.PixelData[f * frame_size:(f + 1) * frame_size]
            if ours != want:
                diff = np.count_nonzero(np.frombuffer(ours, np.uint8) != np.frombuffer(want, np.uint8))
                failures.append(f"{label} frame {f}: {diff} bytes differ from dcmdjpeg")
            model = result.stdout.decode().strip()
            expected_model = {"MONOCHROME2": "2", "RGB": "4"}.get(str(expected.PhotometricInterpretation), "?")
            if model != expected_model:
                failures.append(f"{label} frame {f}: colour model {model}, dcmdjpeg says "
                                f"{expected.PhotometricInterpretation}")
        print("ok" if not failures else "..", label, f"({len(streams)} frames, precision {precision})")

# Our lossless encoder: dcmdjpeg must give back the input exactly.
for name, rows, columns, samples, bits, photometric, interpretation in [
    ("mono8", 31, 47, 1, 8, "MONOCHROME2", 2),
    ("mono12", 29, 33, 1, 12, "MONOCHROME2", 2),
    ("mono16", 50, 41, 1, 16, "MONOCHROME2", 2),
    ("rgb8", 23, 37, 3, 8, "RGB", 4),
]:
    pixels = test_pattern(1, rows, columns, samples, bits, seed=rows)
    raw = os.path.join(tmp, "in.raw")
    jpg = os.path.join(tmp, "ours.jpg")
    pixels.astype(pixels.dtype.newbyteorder("<")).tofile(raw)
    run([tool, "jpeg-encode", str(bits), "4", "100", "1", str(interpretation), str(columns), str(rows),
         str(samples), raw, jpg])
    src = os.path.join(tmp, "ours.dcm")
    write_image(src, pixels, bits, photometric)
    ds = pydicom.dcmread(src)
    with open(jpg, "rb") as fh:
        ds.PixelData = encapsulate([fh.read()])
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.70"
    ds.save_as(src, write_like_original=False)
    dec = os.path.join(tmp, "ours_d.dcm")
    run(["dcmdjpeg", "+px", src, dec])
    want = pixels.astype(pixels.dtype.newbyteorder("<")).tobytes()
    back = pydicom.dcmread(dec).PixelData
    if back[:len(want)] != want or len(back) > len(want) + 1:  # DICOM pads odd values to even length
        failures.append(f"our lossless {name}: dcmdjpeg does not give back the input")
    print("ok" if not failures else "..", "our lossless", name, "through dcmdjpeg")

shutil.rmtree(tmp, ignore_errors=True)
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
