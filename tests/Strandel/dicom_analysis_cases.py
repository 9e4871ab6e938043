"""The analysis of one object for upload, one row per case: a small object made with pydicom goes
through `import_tool analyse`; the result, the record, the stored or parked file and the log are
checked, and pydicom, dcmdump and dcmdjpeg read what was stored. Then every file that pydicom ships
goes through the analysis once.

Usage: dicom_analysis_cases.py BIN_DIR SCRATCH
"""
import datetime
import filecmp
import json
import os
import subprocess
import sys
import warnings
from collections import OrderedDict

import numpy as np
import pydicom
import pydicom.data
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.tag import Tag

warnings.simplefilter("ignore")

BIN, SCRATCH = sys.argv[1], sys.argv[2]
TOOL = os.path.join(BIN, "import_tool")
MODULE = os.path.join(SCRATCH, "module")
TAG = "LUploadThread::DicomAnalysis"

CT = "1.2.840.10008.5.1.4.1.1.2"
ECT = "1.2.840.10008.5.1.4.1.1.2.1"
XRAY3D = "1.2.840.10008.5.1.4.1.1.13.1.2"
SC = "1.2.840.10008.5.1.4.1.1.7"
RAW = "1.2.840.10008.5.1.4.1.1.66"
EXPLICIT = "1.2.840.10008.1.2.1"

MEMBERS = ["tempdir", "CloudFlag", "fileSize", "StudyUID", "SeriesUID", "SopUID", "Modality", "Manufacturer",
           "BodyPart", "PositionerType", "isAXIAL", "PatientName", "PatientSex", "PatientID", "AccessionNumber",
           "PatientAge", "BirthDate", "StudyDatetime"]
failures = []


def bucket(data, multiplier, divisor):
    h = 0
    for b in data:
        h = (h * multiplier + (b - 256 if b >= 128 else b)) & 0xFFFFFFFF
    signed = h - (1 << 32) if h >= 1 << 31 else h
    return signed % divisor  # non-negative, as the C remainder made non-negative


def object_name(sop, study, series):
    key = (study + series).encode("gb18030")
    return "%s.%d.%d.dcm" % (sop, bucket(key, 31, 101), bucket(key, 37, 103))


def parked_copies(error, sop, study, series, source):
    """The parked copies of source: its own name when it has a SOP Instance UID, else a fresh id
    before the buckets (two objects without one never share a file)."""
    named = object_name(sop, study, series)
    found = []
    for name in os.listdir(error) if os.path.isdir(error) else []:
        ours = name == named if sop else (name.endswith(named) and name[:-len(named)].isdigit())
        if ours and filecmp.cmp(os.path.join(error, name), source, shallow=False):
            found.append(os.path.join(error, name))
    return found


def make(path, rows=8, columns=8, bits=8, frames=None, **elements):
    """An uncompressed object; elements set to None are left out, keys "xGGGGEEEE" are (VR, value)."""
    ds = Dataset()
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.SOPClassUID = SC
    ds.SOPInstanceUID = "1.2.3.4.5"
    ds.StudyInstanceUID = "1.2.3"
    ds.SeriesInstanceUID = "1.2.3.4"
    ds.Modality = "OT"
    ds.Manufacturer = "KORVAL"
    ds.PatientName = "Doe^John"
    ds.PatientID = "P1"
    ds.AccessionNumber = "ACC12345"
    ds.StudyDate, ds.StudyTime = "20240102", "030405"
    ds.Rows, ds.Columns = rows, columns
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    count = rows * columns * (frames or 1)
    dtype = np.uint8 if bits == 8 else np.uint16
    ds.PixelData = (np.arange(count, dtype=np.uint32) * 37 % (251 if bits == 8 else 4001)).astype(dtype).tobytes()
    if len(ds.PixelData) % 2:
        ds.PixelData += b"\0"
    if frames:
        ds.NumberOfFrames = frames
    for key, value in elements.items():
        if value is None:
            if key in ds:
                delattr(ds, key)
        elif key.startswith("x"):
            ds.add_new(Tag(int(key[1:], 16)), value[0], value[1])
        else:
            setattr(ds, key, value)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.get("SOPClassUID", SC)
    meta.MediaStorageSOPInstanceUID = ds.get("SOPInstanceUID", "")
    meta.TransferSyntaxUID = EXPLICIT
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.preamble = b"\0" * 128
    ds.save_as(path, write_like_original=True)
    return path


def ct(path, **elements):
    """A 16-bit CT slice that every rule below starts from: axial by its Image Type."""
    base = dict(SOPClassUID=CT, Modality="CT", ImageType=["ORIGINAL", "PRIMARY", "AXIAL"], SliceThickness="0.5",
                PixelSpacing=["0.25", "0.25"], bits=16)
    base.update(elements)
    return make(path, **base)


def analyse(path):
    run = subprocess.run([TOOL, "analyse", path, "--tempdir", MODULE], capture_output=True)
    out = run.stdout.decode("utf-8").splitlines()
    if run.returncode != 0 or len(out) < 2:
        raise RuntimeError("%s: exit %d %s" % (path, run.returncode, run.stderr.decode("utf-8", "replace")[-400:]))
    record = json.loads(out[1], object_pairs_hook=OrderedDict)
    logs = [line for line in run.stderr.decode("utf-8", "replace").splitlines() if line.startswith("2 " + TAG + ":")]
    return out[0] == "true", record, (out[2] if len(out) > 2 else None), logs


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def expect(name, path, accepted, logged=False, **members):
    result, record, stored, logs = analyse(path)
    check(name, result == accepted, "result %s, record %s" % (result, dict(record)))
    check(name, bool(logs) == logged, "log lines %s" % logs)
    for key, value in members.items():
        got = record.get(key)
        ok = value(got) if callable(value) else got == value
        check(name, ok, "%s is %r" % (key, got))
    return record, stored, logs


def case_path(name):
    return os.path.join(SCRATCH, name + ".dcm")


def parking():
    error = os.path.join(MODULE, "tempfile", "tool", "error")
    # Cut inside the pixel data: the UIDs were read before the parser stopped.
    whole = make(case_path("whole"), SOPInstanceUID="1.2.3.9", StudyInstanceUID="1.2.3", SeriesInstanceUID="1.2.3.4")
    data = open(whole, "rb").read()
    cut = case_path("cut")
    open(cut, "wb").write(data[:-20])
    _, _, logs = expect("truncated", cut, False, logged=True)
    parked = os.path.join(error, object_name("1.2.3.9", "1.2.3", "1.2.3.4"))
    check("truncated", os.path.exists(parked) and filecmp.cmp(parked, cut, shallow=False), "parked file " + parked)
    check("truncated", logs == ["2 %s: 影像数据加载失败!%s" % (TAG, parked)], str(logs))
    # Two files that are no DICOM at all: each kept, in a file of its own.
    for n in (1, 2):
        junk = case_path("junk%d" % n)
        open(junk, "wb").write(b"not a DICOM object at all, number %d" % n * 10)
        expect("no UIDs", junk, False, logged=True)
        check("no UIDs", len(parked_copies(error, "", "", "", junk)) == 1, "no <id>.0.0.dcm holds junk%d" % n)
    # Outside text never leaves the folder it names a file in.
    escape = make(case_path("escape"), SOPInstanceUID="../x", Modality=None)
    _, _, logs = expect("no Modality", escape, False, logged=True)
    parked = os.path.join(error, object_name(".._x", "1.2.3", "1.2.3.4"))
    check("no Modality", filecmp.cmp(parked, escape, shallow=False), "parked file " + parked)
    check("no Modality", logs == ["2 %s: Modality=NULL加载失败!%s" % (TAG, parked)], str(logs))


def identity():
    now_year = datetime.date.today().year
    expect("empty name", make(case_path("noname"), PatientName=""), True, PatientName="未命名")
    charset = os.path.join(os.path.dirname(pydicom.data.__file__), "charset_files", "chrH31.dcm")
    _, stored, _ = expect("ISO 2022 IR 87", charset, True, PatientName="Yamada Tarou=山田 太郎=やまだ たろう")
    if stored:
        check("ISO 2022 IR 87 stored", str(pydicom.dcmread(stored).PatientName) == str(pydicom.dcmread(charset).PatientName))
    expect("accession 1234", make(case_path("acc4"), AccessionNumber="1234"), True,
           AccessionNumber=lambda v: v.isdigit() and len(v) >= 5)
    expect("accession 12345", make(case_path("acc5"), AccessionNumber="12345"), True, AccessionNumber="12345")
    expect("patient id", make(case_path("pid"), PatientID="12*34  "), True, PatientID="1234")
    expect("sex", make(case_path("sex"), PatientSex="F"), True, PatientSex="女")
    expect("age text", make(case_path("age"), PatientAge="030Y"), True, PatientAge="30", BirthDate="")
    expect("birth year", make(case_path("birth"), PatientAge="030Y", PatientBirthDate="19801231"), True,
           PatientAge=str(now_year - 1980), BirthDate="1980-12-31 00:00:00")
    expect("cloud flag", make(case_path("cloud"), x00390005=("LO", "KORVAL Software Cloud Ver2.0")), True,
           CloudFlag="KORVAL Software Cloud Ver2.0")
    members = make(case_path("members"))
    record, _, _ = expect("members", members, True, fileSize=os.path.getsize(members))
    check("members", list(record.keys()) == MEMBERS, str(list(record.keys())))


def dates():
    def stamp(text):
        return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")

    def recent(text):
        return abs((stamp(text) - datetime.datetime.now()).total_seconds()) < 120

    expect("no dates", make(case_path("nodate"), StudyDate=None, StudyTime=None, ContentDate="20200101",
                            ContentTime="101010"), True, StudyDatetime=recent)
    later_study = dict(StudyDate="20240101", StudyTime="100000", SeriesDate="20240101")
    expect("study time kept", make(case_path("d1"), SeriesTime="090000", **later_study), True,
           StudyDatetime="2024-01-01 10:00:00")
    expect("series time later", make(case_path("d2"), SeriesTime="110000", **later_study), True,
           StudyDatetime="2024-01-01 11:00:00")
    expect("acquisition later", make(case_path("d3"), AcquisitionDate="20240105", AcquisitionTime="080000",
                                     **later_study), True, StudyDatetime="2024-01-05 08:00:00")
    expect("content date only", make(case_path("d4"), StudyDate=None, StudyTime=None, ContentDate="20200101",
                                     ContentTime="101010", AcquisitionDate="20190101"), True,
           StudyDatetime="2020-01-01 10:10:10")


def ct_rules():
    expect("cbct CT class", ct(case_path("cbct"), Modality="cbct"), True, Modality="CT", isAXIAL=True)
    expect("cbct SC class", make(case_path("cbct_sc"), Modality="cbct"), True, Modality="cbct")
    expect("derived", ct(case_path("derived"), ImageType=["DERIVED", "SECONDARY", "REFORMATTED"]), False)
    expect("cranex", ct(case_path("cranex"), ImageType=["DERIVED", "SECONDARY", "REFORMATTED"], Manufacturer="SOREDEX",
                        ManufacturerModelName="Cranex3D"), True, isAXIAL=True)
    plain = dict(ImageType=["ORIGINAL", "PRIMARY"], Manufacturer=None)
    expect("no maker", ct(case_path("nomaker"), **plain), True, isAXIAL=True, Manufacturer="")
    expect("no maker flat", ct(case_path("flat"), SliceThickness="0", **plain), False, isAXIAL=False)
    expect("no maker no spacing", ct(case_path("nospacing"), PixelSpacing=None, x00181164=("DS", ["0", "0"]), **plain),
           False)
    expect("no maker imager spacing", ct(case_path("imager"), PixelSpacing=None, x00181164=("DS", ["0.1", "0.1"]),
                                         **plain), True, isAXIAL=True)
    expect("vendor list", ct(case_path("hdx"), ImageType=["ORIGINAL"], Manufacturer="HDXWILL "), True, isAXIAL=True)
    expect("Vatech study rule", ct(case_path("vatech"), ImageType=["ORIGINAL"], Manufacturer="Vatech",
                                   StudyInstanceUID=CT), True, isAXIAL=True)
    expect("Vatech other study", ct(case_path("vatech2"), ImageType=["ORIGINAL"], Manufacturer="Vatech"), False)
    expect("other maker", ct(case_path("other"), ImageType=["ORIGINAL"], Manufacturer="ACME"), False, isAXIAL=False)
    expect("volume", ct(case_path("volume"), SOPClassUID=ECT, ImageType=["DERIVED", "PRIMARY", "VOLUME", "AXIAL"]),
           False, Modality="CT", Refused=None)


def refused():
    """Objects the analysis cannot take: parked with their bytes and a reason, the record marked refused
    (a sender is answered with a failure); objects left out on purpose are not marked."""
    error = os.path.join(MODULE, "tempfile", "tool", "error")
    rows = [  # name, object, parked name
        ("multi-frame below 100", ct(case_path("frames"), frames=3, SOPInstanceUID="1.2.3.4.31"), "1.2.3.4.31"),
        ("X-ray 3D 99 frames", ct(case_path("x3d"), SOPClassUID=XRAY3D, frames=99, SOPInstanceUID="1.2.3.4.32"),
         "1.2.3.4.32"),
        ("no SOP Instance UID", make(case_path("nosop"), SOPInstanceUID=None), ""),
    ]
    for name, path, sop in rows:
        _, _, logs = expect(name, path, False, logged=True, Refused=lambda v: bool(v))
        parked = parked_copies(error, sop, "1.2.3", "1.2.3.4", path)
        check(name, len(parked) == 1, "parked files %r" % parked)
        check(name, parked and any(parked[0] in line for line in logs), str(logs))
    for name, path in (("derived", ct(case_path("derived2"), ImageType=["DERIVED", "SECONDARY"])),
                       ("not axial", ct(case_path("other2"), ImageType=["ORIGINAL"], Manufacturer="ACME")),
                       ("Sirona raw", make(case_path("raw2"), SOPClassUID=RAW, Manufacturer="Sirona"))):
        expect(name + " left out", path, False, Refused=None)


def compressed_volumes():
    """A lossless JPEG (dcmcjpeg +e1) and a JPEG 2000 (gdcmconv --j2k) Enhanced CT volume become one slice per
    frame whose samples equal the source frames."""
    frames, rows, columns = 100, 8, 8
    source = ct(case_path("ect"), SOPClassUID=ECT, frames=frames, rows=rows, columns=columns,
                ImageType=["ORIGINAL", "PRIMARY", "VOLUME", "NONE"], SOPInstanceUID="1.2.3.4.50")
    ds = pydicom.dcmread(source)
    shared, per_frame = Dataset(), []
    orientation = Dataset()
    orientation.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    shared.PlaneOrientationSequence = [orientation]
    for k in range(frames):
        item, position = Dataset(), Dataset()
        position.ImagePositionPatient = [0, 0, -0.5 * k]
        item.PlanePositionSequence = [position]
        per_frame.append(item)
    ds.SharedFunctionalGroupsSequence = [shared]
    ds.PerFrameFunctionalGroupsSequence = per_frame
    ds.save_as(source, write_like_original=True)
    native = ds.pixel_array.reshape(frames, rows, columns)
    for name, command in (("dcmcjpeg +e1", ["dcmcjpeg", "+e1"]), ("gdcmconv --j2k", ["gdcmconv", "--j2k"])):
        encoded = case_path("ect_" + command[0])
        subprocess.run(command + [source, encoded], check=True, capture_output=True)
        record, _, _ = expect(name, encoded, False, Refused=None, SeriesCount=frames)
        files = record.get("SeriesFiles") or {}
        slices = [pydicom.dcmread(files.get("file%d" % k, "")) if files.get("file%d" % k) else None
                  for k in range(frames)]
        check(name, all(s is not None for s in slices), "slices %d of %d" % (len(files), frames))
        for k, slice_ds in enumerate(slices):
            if slice_ds is None:
                continue
            plain = os.path.join(SCRATCH, "slice_plain.dcm")
            subprocess.run(["dcmdjpeg", files["file%d" % k], plain], check=True)
            if not np.array_equal(pydicom.dcmread(plain).pixel_array, native[k]):
                check(name, False, "frame %d differs" % k)
                break


def vendor_drops():
    expect("Sirona raw", make(case_path("raw"), SOPClassUID=RAW, Manufacturer="Sirona"), False)
    expect("Orthophos", ct(case_path("orthophos"), SOPClassUID=SC, Manufacturer="Sirona",
                          ManufacturerModelName="Orthophos S"), False)
    expect("PointNix SC", make(case_path("pointnix"), Manufacturer="POINTNIX"), False)
    expect("SC CT", make(case_path("sc_ct"), Modality="CT", ImageType=["ORIGINAL", "AXIAL"]), False)
    expect("SC pano", make(case_path("pano"), Manufacturer="ACME", Modality="PX"), True)


def stored_objects():
    _, stored, _ = expect("stored outside name", make(case_path("outside"), SOPInstanceUID="../x"), True, SopUID="../x")
    dicom = os.path.join(MODULE, "tempfile", "tool", "dicom")
    check("stored outside name", stored == os.path.join(dicom, object_name(".._x", "1.2.3", "1.2.3.4")), str(stored))
    source = ct(case_path("stored"), rows=64, columns=64, SOPInstanceUID="1.2.3.4.77")
    record, stored, _ = expect("stored CT", source, True)
    if not stored:
        return
    check("stored name", os.path.basename(stored) == object_name(record["SopUID"], record["StudyUID"],
                                                                 record["SeriesUID"]), stored)
    ds = pydicom.dcmread(stored)
    check("stored UIDs", (ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.SOPInstanceUID) ==
          (record["StudyUID"], record["SeriesUID"], record["SopUID"]))
    check("stored syntax", ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.4.70", ds.file_meta.TransferSyntaxUID)
    dump = subprocess.run(["dcmdump", "-q", stored], capture_output=True, text=True, errors="replace")
    check("dcmdump", dump.returncode == 0 and record["SopUID"] in dump.stdout, dump.stderr[-300:])
    plain = os.path.join(SCRATCH, "stored_plain.dcm")
    subprocess.run(["dcmdjpeg", stored, plain], check=True)
    check("pixels", pydicom.dcmread(plain).PixelData == pydicom.dcmread(source).PixelData, "pixels differ")


def every_pydicom_file():
    root = os.path.dirname(pydicom.data.__file__)
    for folder in ("test_files", "charset_files"):
        for name in sorted(os.listdir(os.path.join(root, folder))):
            path = os.path.join(root, folder, name)
            if os.path.isfile(path) and name.endswith(".dcm"):
                try:
                    analyse(path)
                except RuntimeError as e:
                    failures.append("pydicom file %s: %s" % (name, e))


for group in (parking, identity, dates, ct_rules, refused, compressed_volumes, vendor_drops, stored_objects,
              every_pydicom_file):
    try:
        group()
    except Exception as e:  # a broken group must not hide the others
        failures.append("%s: %r" % (group.__name__, e))
for failure in failures:
    print("FAIL", failure)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
