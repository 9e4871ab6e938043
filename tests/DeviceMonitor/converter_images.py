#!/usr/bin/python3
"""Vendor-like image files for the image converters' tests, and independent checks of what the
converters wrote (Pillow decodes our JPEG streams, pydicom reads our DICOM files).

  converter_images.py images OUT       the image cases, named <case>.<ext>
  converter_images.py psnr SRC JPG ... per pair, PSNR (dB) of JPG against SRC's grey (0.3 R + 0.59 G
                                       + 0.11 B, cut to JPG's size), JPG's size, mode and format
  converter_images.py make PATH:WxH:MODE ...  one picture per argument, MODE rgb, L or I16, the
                                       format from PATH's extension
  converter_images.py slices DIR N W H [EXTRA]  N raw slices slice000.dat ... (16-bit little-endian
                                       samples below 4096); slice EXTRA gets trailing bytes
  converter_images.py ct DECODED DATS W H REVERSED  per decoded slice file (dcmdjpeg output) a JSON
                                       line: its numbers and whether its pixels are the first
                                       W x H x 2 bytes of the .dat it came from
  converter_images.py dicom FILE...    one JSON line per file with its main attributes
"""
import json
import sys

import numpy as np
from PIL import Image


def scene(width, height):
    """A smooth picture with some detail: what a radiograph roughly looks like to a JPEG coder."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    r = 128 + 100 * np.sin(x / 37.0) * np.cos(y / 23.0)
    g = 128 + 90 * np.cos((x + y) / 51.0)
    b = 128 + 60 * np.sin(y / 19.0)
    return np.clip(np.stack([r, g, b], axis=-1), 0, 255).astype(np.uint8)


def grey_of(rgb):
    rgb = rgb.astype(np.float64)
    return np.floor(rgb[..., 1] * 0.59 + rgb[..., 0] * 0.3 + rgb[..., 2] * 0.11).astype(np.uint8)


def make_images(out):
    big = scene(3000, 1500)
    Image.fromarray(big).save(f"{out}/rgb_3000x1500.jpg", quality=92)
    Image.fromarray(grey_of(big)).save(f"{out}/grey_3000x1500.jpg", quality=92)
    Image.fromarray(scene(1920, 1920)).save(f"{out}/rgb_1920x1920.png")
    Image.fromarray(scene(1921, 1920)).save(f"{out}/rgb_1921x1920.bmp")
    Image.fromarray(scene(1001, 601)).save(f"{out}/prog_1001x601.jpg", quality=92, progressive=True)
    Image.fromarray(scene(1000, 600)).save(f"{out}/rgb_1000x600.tif", compression="tiff_lzw")
    Image.fromarray(grey_of(scene(1001, 600))).save(f"{out}/grey8_1001x600.tif", compression="tiff_lzw")
    # 16-bit grey: spread over the grey scale by the range of its samples.
    g16 = grey_of(scene(640, 481)).astype(np.uint16) * 257
    Image.fromarray(g16).save(f"{out}/grey16_640x481.tif", compression="tiff_lzw")
    Image.fromarray(scene(640, 480)).convert("P", palette=Image.ADAPTIVE).save(f"{out}/palette_640x480.tif",
                                                                              compression="tiff_lzw")
    # Flat colours whose grey values are known: red 76, (2, 2, 2) 1, (100, 150, 200) 140.
    flat = np.zeros((16, 48, 3), np.uint8)
    flat[:, :16] = (255, 0, 0)
    flat[:, 16:32] = (2, 2, 2)
    flat[:, 32:] = (100, 150, 200)
    for ext in ("png", "bmp", "tif"):
        Image.fromarray(flat).save(f"{out}/flat.{ext}")
    with open(f"{out}/text.jpg", "w") as f:
        f.write("not an image\n")


def make(spec):
    path, size, mode = spec.rsplit(":", 2)
    width, height = (int(v) for v in size.split("x"))
    rgb = scene(width, height)
    if mode == "rgb":
        picture = Image.fromarray(rgb)
    elif mode == "grey":
        picture = Image.fromarray(grey_of(rgb))
    else:
        picture = Image.fromarray(grey_of(rgb).astype(np.uint16) * 257)
    options = {"compression": "tiff_lzw"} if path.lower().endswith((".tif", ".tiff")) else {}
    picture.save(path, **options)


def slices(folder, count, width, height, extra=-1):
    rng = np.random.default_rng(7)
    for i in range(count):
        data = rng.integers(0, 4096, size=(height, width), dtype=np.uint16).astype("<u2").tobytes()
        if i == extra:
            data += b"trailing bytes that are not part of the slice"
        with open(f"{folder}/slice{i:03d}.dat", "wb") as f:
            f.write(data)


def ct(decoded, dats, width, height, reversed_order):
    import glob
    import os
    import pydicom
    names = sorted(os.path.basename(p) for p in glob.glob(dats + "/*.dat"))
    if reversed_order:
        names.reverse()
    for path in sorted(glob.glob(decoded + "/*.dcm")):
        ds = pydicom.dcmread(path)
        n = int(ds.InstanceNumber)
        with open(f"{dats}/{names[n]}", "rb") as f:
            expected = f.read()[: width * height * 2]
        print(json.dumps({"n": n, "z": str(ds.SliceLocation), "pos": [str(v) for v in ds.ImagePositionPatient],
                          "same": bytes(ds.PixelData) == expected, "syntax": str(ds.file_meta.TransferSyntaxUID),
                          "slope": float(ds.RescaleSlope), "intercept": float(ds.RescaleIntercept),
                          "ww": str(ds.WindowWidth), "wc": str(ds.WindowCenter),
                          "spacing": [str(v) for v in ds.PixelSpacing], "name": str(ds.PatientName),
                          "id": str(ds.PatientID), "study": str(ds.StudyInstanceUID), "sop": str(ds.SOPInstanceUID),
                          "date": str(ds.StudyDate), "time": str(ds.StudyTime)}, ensure_ascii=False))


def psnr(source, jpeg):
    ours = Image.open(jpeg)
    ours.load()
    src = Image.open(source)
    if src.mode == "I;16":
        # Spread from the smallest sample (black) to the largest (white).
        wide = np.asarray(src, dtype=np.float64)
        ref = np.round((wide - wide.min()) * 255 / max(1.0, wide.max() - wide.min()))
    else:
        ref = grey_of(np.asarray(src.convert("RGB")))
    w, h = ours.size
    ref = ref[:h, :w].astype(np.float64)
    got = np.asarray(ours.convert("L"), dtype=np.float64)
    mse = np.mean((ref - got) ** 2)
    value = 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
    print(f"{value:.2f} {w} {h} {ours.mode} {ours.format}")


def dicom(files):
    import pydicom
    for name in files:
        ds = pydicom.dcmread(name)
        row = {"file": name}
        for key in ("TransferSyntaxUID",):
            row[key] = str(ds.file_meta.get(key, ""))
        for key in ("SOPInstanceUID", "StudyInstanceUID", "SeriesInstanceUID", "Modality", "BodyPartExamined",
                    "PositionerType", "PatientName", "PatientID", "PatientBirthDate", "PatientSex",
                    "AccessionNumber", "StudyDate", "StudyTime", "Manufacturer", "SpecificCharacterSet",
                    "LossyImageCompression", "LossyImageCompressionMethod", "ReferringPhysicianName",
                    "StationName", "InstanceNumber", "SliceLocation", "RescaleSlope", "RescaleIntercept",
                    "WindowCenter", "WindowWidth"):
            if key in ds:
                value = ds.data_element(key).value
                row[key] = [str(v) for v in value] if isinstance(value, pydicom.multival.MultiValue) else str(value)
        for key in ("ImagerPixelSpacing", "PixelSpacing", "ImageType", "ImagePositionPatient"):
            if key in ds:
                row[key] = [str(v) for v in ds.data_element(key).value]
        if "PixelData" in ds:
            arr = ds.pixel_array if ds.file_meta.TransferSyntaxUID in ("1.2.840.10008.1.2.4.50",) else None
            row["Rows"], row["Columns"] = int(ds.Rows), int(ds.Columns)
            if arr is not None:
                row["mean"] = float(arr.mean())
        print(json.dumps(row, ensure_ascii=False))


if __name__ == "__main__":
    if sys.argv[1] == "images":
        make_images(sys.argv[2])
    elif sys.argv[1] == "psnr":
        for i in range(2, len(sys.argv) - 1, 2):
            psnr(sys.argv[i], sys.argv[i + 1])
    elif sys.argv[1] == "make":
        for spec in sys.argv[2:]:
            make(spec)
    elif sys.argv[1] == "slices":
        slices(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]),
               int(sys.argv[6]) if len(sys.argv) > 6 else -1)
    elif sys.argv[1] == "ct":
        ct(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6] == "1")
    elif sys.argv[1] == "dicom":
        dicom(sys.argv[2:])
