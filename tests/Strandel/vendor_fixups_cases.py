"""The vendor fix-ups, one row per case: a small object made with pydicom goes through
`import_tool fixup`, and pydicom reads back what came out; dcmdump must read every output.

Usage: vendor_fixups_cases.py BIN_DIR SCRATCH
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.tag import Tag

sys.path.insert(0, os.path.dirname(__file__))
from derived_uids import hashed, joined, suffixed  # noqa: E402

warnings.simplefilter("ignore")  # vendor UIDs with letters and trailing dots are the point here

BIN, SCRATCH = sys.argv[1], sys.argv[2]
TOOL = os.path.join(BIN, "import_tool")

CR = "1.2.840.10008.5.1.4.1.1.1"
DX = "1.2.840.10008.5.1.4.1.1.1.1"
IO = "1.2.840.10008.5.1.4.1.1.1.3"
CT = "1.2.840.10008.5.1.4.1.1.2"
ECT = "1.2.840.10008.5.1.4.1.1.2.1"
SC = "1.2.840.10008.5.1.4.1.1.7"
GSPS = "1.2.840.10008.5.1.4.1.1.11.1"
SR_BASIC = "1.2.840.10008.5.1.4.1.1.88.11"
EXPLICIT = "1.2.840.10008.1.2.1"

# The acquisition stamp of the vendor roots for the dates every object carries (below).
T = "20240102030405"


def code_item(value, scheme):
    item = Dataset()
    item.CodeValue = value
    item.CodingSchemeDesignator = scheme
    return Sequence([item])


def make(path, rows=8, columns=8, media_class=None, **elements):
    """An uncompressed 8-bit object; elements set to None are left out."""
    ds = Dataset()
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.SOPClassUID = SC
    ds.SOPInstanceUID = "1.2.3.4.5"
    ds.StudyInstanceUID = "1.2.3"
    ds.SeriesInstanceUID = "1.2.3.4"
    ds.Modality = "OT"
    ds.Manufacturer = "KORVAL"
    ds.PatientID = "P1"
    ds.StudyDate, ds.StudyTime = "20240102", "030405"
    ds.Rows, ds.Columns = rows, columns
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    count = rows * columns
    ds.PixelData = (np.arange(count, dtype=np.uint32) % 251).astype(np.uint8).tobytes() + (b"\0" if count % 2 else b"")
    for key, value in elements.items():
        if value is None:
            if key in ds:
                delattr(ds, key)
        elif key.startswith("x"):
            ds.add_new(Tag(int(key[1:], 16)), value[0], value[1])
        else:
            setattr(ds, key, value)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = media_class or ds.get("SOPClassUID", SC)
    meta.MediaStorageSOPInstanceUID = ds.get("SOPInstanceUID", "")
    meta.TransferSyntaxUID = EXPLICIT
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    # Written as given: a plain save would take the meta class from (0008,0016).
    pydicom.dataset.validate_file_meta(meta, enforce_standard=True)
    ds.preamble = b"\0" * 128
    ds.save_as(path, write_like_original=True)


def fixup(src, dst, *options):
    run = subprocess.run([TOOL, "fixup", src, dst, *options], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"import_tool failed: {run.stderr}")
    return run.stdout.strip() == "true"


# (name, elements for make, tool options, expected values, removed keywords/tags, result)
# A key with letters (the default PatientID P1) or a UID that the rule would make invalid gives a
# derived UID (derived_uids.py). Expected keys: element keywords of the output, "Media" (0002,0002), "MediaInstance" (0002,0003),
# "Syntax" (0002,0010); a value None means the element is absent or empty.
S = "1.2.3"
ROWS = [
    ("1 no UIDs at all", dict(StudyInstanceUID="", SeriesInstanceUID="", SOPInstanceUID=""), [], {}, [], False),
    ("2 empty study, KORVAL keeps the element empty",
     dict(StudyInstanceUID="", PatientID="P1 ", SeriesInstanceUID=S, Modality="DX"), [],
     dict(StudyInstanceUID=None), [], True),
    ("2 empty study, another maker writes the rewritten value",
     dict(StudyInstanceUID="", PatientID="P1 ", SeriesInstanceUID=S, Modality="DX", Manufacturer="ACME"),
     ["--dental-id", "123"], dict(StudyInstanceUID=joined(suffixed(hashed("P1", S), "123"), "3")), [], True),
    ("2 empty study and PatientID: StudyID",
     dict(StudyInstanceUID="", PatientID=None, StudyID="77", SeriesInstanceUID=S, Modality="DX"), [],
     dict(StudyInstanceUID="77.1.2.3"), [], True),
    ("3 study holds CT Image", dict(StudyInstanceUID=CT, PatientID=None, Modality="DX"), [],
     dict(StudyInstanceUID=hashed(CT, "")), [], True),
    ("4 series holds Enhanced CT", dict(SeriesInstanceUID=ECT, PatientID="P9"), [],
     dict(SeriesInstanceUID=hashed(ECT, "P9")), [], True),
    ("5 no character set", dict(SpecificCharacterSet=None), [], dict(SpecificCharacterSet="GB18030"), [], True),
    ("5 an extended set with an empty first value is kept", dict(SpecificCharacterSet=["", "ISO 2022 IR 87"]), [],
     dict(SpecificCharacterSet="['', 'ISO 2022 IR 87']"), [], True),
    ("6 derivation codes", dict(DerivationCodeSequence=code_item("113040", "DCM")), [], {},
     ["DerivationCodeSequence"], True),
    ("7 CT class labelled PX", dict(SOPClassUID=CT, Modality="PX"), [],
     dict(SOPClassUID=DX, Media=DX, Modality="PX", Syntax="1.2.840.10008.1.2.4.91"), [], True),
    ("8 private group 0039", dict(x00390010=("LO", "VENDOR"), x00391021=("LO", "x")), [], {},
     [0x00390010, 0x00391021], True),
    ("9 HandyDicom", dict(DocumentTitle="Handy Dicom", Modality="OT"), [],
     dict(Modality="CR", StudyInstanceUID=S + ".4"), [], True),
    ("10 Woodpecker", dict(Manufacturer="Woodpecker", Modality="DX", ManufacturerModelName="Ai-Dental "), [],
     dict(Modality="CR", StudyInstanceUID=S + ".4"), [], True),
    ("11a Soredex pano", dict(Manufacturer="Soredex", Modality="DX", BodyPartExamined="jaw", PositionerType="PANORAMIC"),
     [], dict(Modality="PX", StudyInstanceUID=S + ".2"), [], True),
    ("11b Soredex ceph", dict(Manufacturer="SOREDEX", BodyPartExamined="SKULL", PositionerType="CEPHALOSTAT"), [],
     dict(Modality="DX", StudyInstanceUID=S + ".3"), [], True),
    ("11c Soredex intra-oral", dict(Manufacturer="SOREDEX", Modality="OT", BodyPartExamined="JAW", PositionerType="NONE"),
     [], dict(Modality="CR", StudyInstanceUID=S + ".4"), [], True),
    ("12a Instrumentarium IO", dict(Manufacturer="Instrumentarium Dental", Modality="IO", BodyPartExamined="JAW",
                                    PositionerType="NONE"), [], dict(Modality="CR"), [], True),
    ("12b Instrumentarium pano", dict(Manufacturer="INSTRUMENTARIUM DENTAL", Modality="DX", BodyPartExamined="JAW",
                                      PositionerType="PANORAMIC"), [], dict(Modality="PX"), [], True),
    ("12c Instrumentarium ceph", dict(Manufacturer="INSTRUMENTARIUM DENTAL", Modality="DX", BodyPartExamined="SKULL",
                                      PositionerType="CEPHALOSTAT"), [], dict(Modality="DX"), [], True),
    ("13 Sirona intra-oral", dict(Manufacturer="Sirona", Modality="IO", media_class=IO), [], dict(Modality="CR"), [], True),
    ("14 Palodex", dict(Manufacturer="PaloDEx Group Oy", Modality="IO", media_class=DX,
                        OriginalAttributesSequence=Sequence([Dataset()])), [],
     dict(Modality="PX"), ["OriginalAttributesSequence"], True),
    ("15 Vatech", dict(Manufacturer="Vatech Company Limited", InstitutionName="Vatech Company Limited"), [],
     dict(StudyInstanceUID=hashed("1.2.410.200028.479", T, "P1")), [], True),
    ("15 Vatech, a later series date wins", dict(Manufacturer="Vatech Company Limited",
                                                InstitutionName="Vatech Company Limited", SeriesDate="20240105",
                                                AcquisitionTime="101112"), [],
     dict(StudyInstanceUID=hashed("1.2.410.200028.479", "20240105101112", "P1")), [], True),
    ("16 PANO", dict(Modality="PANO", Manufacturer="ACME"), ["--dental-id", "123"],
     dict(SOPClassUID=DX, Media=DX, BodyPartExamined="JAW", PositionerType="PANORAMIC", Modality="PX",
          StudyInstanceUID=S + ".123.2"), [], True),
    ("16 CEPH", dict(Modality="CEPH"), [],
     dict(SOPClassUID=DX, Media=DX, BodyPartExamined="SKULL", PositionerType="CEPHALOSTAT", Modality="DX"), [], True),
    ("17 dotemplate pano", dict(Manufacturer="DoTemplate", Modality="DX",
                                AnatomicRegionSequence=code_item("T-D1217", "SNM3")), [],
     dict(Modality="PX", BodyPartExamined="JAW"), [], True),
    ("17 dotemplate ceph", dict(Manufacturer="dotemplate", Modality="DX",
                                AnatomicRegionSequence=code_item("T-D1100", "SNM3")), [],
     dict(Modality="DX", BodyPartExamined="SKULL", PositionerType="CEPHALOSTAT"), [], True),
    ("18a Dentium panorama", dict(Manufacturer="Dentium", StudyDescription="PANORAMA"), [],
     dict(Modality="PX", PositionerType="PANORAMIC"), [], True),
    ("18a Dentium cephalo", dict(Manufacturer="DENTIUM", StudyDescription="CEPHALO"), [],
     dict(Modality="DX", PositionerType="CEPHALOSTAT"), [], True),
    ("18b Dentium CT roots", dict(Manufacturer="DENTIUM", ManufacturerModelName="rainbowCT", Modality="CT"), [],
     dict(StudyInstanceUID=hashed("1.2.826.0.1.3680043.2", T, "P1"),
          SeriesInstanceUID=hashed("1.2.826.0.1.3680043.2.1", T, "P1")),
     [], True),
    ("19 and 22 Ray intra-oral", dict(Manufacturer="RAY Co., Ltd.", Modality="io", SOPClassUID=IO), [],
     dict(Modality="CR", StudyInstanceUID=hashed("1.2.826.0.1.3680043.2", T, "P1") + ".4"), [], True),
    ("20a Finno lateral ceph", dict(Manufacturer="Finno", Modality="Lateral Ceph"), [],
     dict(Modality="DX", BodyPartExamined="SKULL"), [], True),
    ("20b Finno CT slice location", dict(Manufacturer="FINNO", Modality="CT", ImagePositionPatient=[1, 2, 3.5]), [],
     dict(SliceLocation=3.5, Syntax="1.2.840.10008.1.2.4.70"), [], True),
    ("20b Finno CT without positions", dict(Manufacturer="FINNO", Modality="CT"), [], dict(SliceLocation=0.0), [],
     True),
    # The data-set layer stores the spaces of LO values as carets (and reads them back as spaces).
    ("21 Carestream", dict(SecondaryCaptureDeviceManufacturer="Carestream-Trophy ", Modality="OT",
                           Manufacturer="Trophy"), [],
     dict(Modality="CR", Manufacturer="Carestream^Health"), [], True),
    ("22 Bondent", dict(Manufacturer="Bondent", PatientID="", AccessionNumber="A*7 "), [],
     dict(StudyInstanceUID=hashed("1.3.6.1.4.1.25403", T, "A7")), [], True),
    ("22 Meyer", dict(Manufacturer="MEYER"), [], dict(StudyInstanceUID=hashed("1.9.0.415.0.519.551", T, "P1")), [], True),
    ("22 the clinic", dict(InstitutionName="Clinic North", Modality="DX"), ["--clinic-name", "Clinic North"],
     dict(StudyInstanceUID=hashed("1.3.6.1.4.1.25403", T, "P1")), [], True),
    ("22 the clinic unset matches nothing", dict(InstitutionName=""), [], dict(StudyInstanceUID=S), [], True),
    ("22 Shanghai maker with CT keeps the study", dict(Manufacturer="上海博恩登特科技有限公司", Modality="CT",
                                                    SpecificCharacterSet="GB18030"), [],
     dict(StudyInstanceUID=S), [], True),
    ("23 Bondream, long series", dict(ManufacturerModelName="Bondream 3D-1020", SeriesInstanceUID="1.2.3.4.5"), [],
     dict(StudyInstanceUID=hashed("1.3.6.1.4.1.25403.3.4.5", "P1")), [], True),
    ("23 Bondream, numeric key", dict(ManufacturerModelName="Bondream 3D-1020", SeriesInstanceUID="1.2.3.4.5",
                                      PatientID="42"), [], dict(StudyInstanceUID="1.3.6.1.4.1.25403.3.4.5.42"), [], True),
    ("23 Bondream, short series", dict(ManufacturerModelName="BONDREAM 3D-1020", SeriesInstanceUID="1.2"), [],
     dict(StudyInstanceUID=hashed("1.3.6.1.4.1.25403.1.2", "P1")), [], True),
    ("24 Yofo", dict(Manufacturer="Yofo", Modality="CR", StationName="YOFO-CBCT-01"), [],
     dict(Modality="DX", PositionerType="CEPHALOSTAT"), [], True),
]

ANONYMOUS_CR = dict(Manufacturer=None, SOPClassUID=CR, InstitutionName="InstitutionName", StationName="StationName1",
                    Modality="CR")
RATIO_ROWS = [
    ("25 ratio 2.0", dict(ANONYMOUS_CR), dict(columns=2000, rows=1000), dict(Modality="PX", StudyInstanceUID=S + ".2")),
    ("25 ratio 1.2", dict(ANONYMOUS_CR), dict(columns=1200, rows=1000), dict(Modality="DX", StudyInstanceUID=S + ".3")),
    ("25 Rows 0", dict(ANONYMOUS_CR), dict(columns=1200, rows=0), dict(Modality="PX")),
    ("27 ratio 0.4", dict(Manufacturer="PointNix", Modality="OT"), dict(rows=1000, columns=2500), dict(Modality="PX")),
    ("27 ratio 0.83", dict(Manufacturer="POINTNIX", Modality="OT"), dict(rows=1000, columns=1200), dict(Modality="DX")),
    ("27 Rows 0", dict(Manufacturer="POINTNIX", Modality="OT"), dict(rows=0, columns=1200), dict(Modality="PX")),
    ("27 Columns 0", dict(Manufacturer="POINTNIX", Modality="OT"), dict(rows=1200, columns=0), dict(Modality="DX")),
]
ROWS += [(name, {**elements, **size}, [], expect, [], True) for name, elements, size, expect in RATIO_ROWS]

ROWS += [
    ("26 Genoray CX", dict(Manufacturer="Genoray Co.Ltd", Modality="CX"), [],
     dict(Modality="DX", BodyPartExamined="SKULL", PositionerType="CEPHALOSTAT",
          StudyInstanceUID=hashed("1.2.410.200045.1", T, "P1") + ".3"), [], True),
    ("28 Bondent capture", dict(Manufacturer="", InstitutionName="Bondent", Modality="Capture", BodyPartExamined="HEAD"),
     [], dict(Modality="PX", PositionerType="PANORAMIC", Manufacturer=None), [], True),
    ("29 dental id", dict(StudyInstanceUID="1.2.ab", SeriesInstanceUID="1.2.3.4", SOPInstanceUID="1.2.3.4.5",
                          Modality="PX", Manufacturer="ACME"), ["--dental-id", "123", "--guid", "g-1"],
     dict(StudyInstanceUID=hashed("1.2.ab", "123") + ".2", SeriesInstanceUID="1.2.3.4.123", SOPInstanceUID="1.2.3.4.5.123",
          MediaInstance="1.2.3.4.5.123"), [], True),
    ("29 user GUID without a dental id", dict(Modality="DX", Manufacturer="ACME"), ["--guid", "77"],
     dict(StudyInstanceUID="1.2.3.77.3", SeriesInstanceUID="1.2.3.4.77", SOPInstanceUID="1.2.3.4.5.77"), [], True),
    ("29 no suffix, series equal to the study", dict(Modality="DX", Manufacturer="ACME", SeriesInstanceUID="1.2.3.3"),
     [], dict(StudyInstanceUID="1.2.3.3", SeriesInstanceUID="1.2.3.3.1", SOPInstanceUID="1.2.3.4.5"), [], True),
    ("29 too long for the suffix", dict(Manufacturer="ACME", SOPInstanceUID="1." + "2" * 58), ["--dental-id", "12345"],
     dict(SOPInstanceUID=hashed("1." + "2" * 58, "12345")), [], True),
    ("29 a UID ending in the suffix", dict(Manufacturer="ACME", SOPInstanceUID="1.2.3.4.5"), ["--dental-id", "5"],
     dict(SOPInstanceUID=hashed("1.2.3.4.5", "5")), [], True),
    ("29 GUID suffix", dict(Manufacturer="ACME", Modality="DX"), ["--guid", "g-1"],
     dict(StudyInstanceUID=joined(suffixed(S, "g-1"), "3"), SOPInstanceUID=suffixed("1.2.3.4.5", "g-1")), [], True),
    ("29 no SOP Instance UID stays without one", dict(Manufacturer="ACME", SOPInstanceUID=""), ["--dental-id", "123"],
     dict(SOPInstanceUID=None, MediaInstance=""), [], True),
    ("30 CR from SAAS", dict(Manufacturer="SAAS", Modality="CR"), ["--dental-id", "123"],
     dict(StudyInstanceUID=S + ".4", SeriesInstanceUID="1.2.3.4"), [], True),
]


def value_of(ds, key):
    if key == "Media":
        return ds.file_meta.get("MediaStorageSOPClassUID")
    if key == "MediaInstance":
        return ds.file_meta.get("MediaStorageSOPInstanceUID")
    if key == "Syntax":
        return ds.file_meta.get("TransferSyntaxUID")
    value = ds.get(key)
    if key == "SliceLocation" and value is not None:
        return float(value)
    return str(value) if value not in (None, "") else None


def dcmdump_reads(path):
    run = subprocess.run(["dcmdump", "-q", path], capture_output=True)
    return run.returncode == 0 and b"E:" not in run.stderr


def main():
    failures = []

    def check(name, got, want, what):
        if got != want:
            failures.append(f"{name}: {what} is {got!r}, expected {want!r}")

    for index, (name, elements, options, expect, removed, result) in enumerate(ROWS):
        src = os.path.join(SCRATCH, f"in{index}.dcm")
        dst = os.path.join(SCRATCH, f"out{index}.dcm")
        size = {k: elements.pop(k) for k in ("rows", "columns") if k in elements}
        make(src, **size, **elements)
        got = fixup(src, dst, *options)
        check(name, got, result, "the result")
        if not result:
            check(name, open(dst, "rb").read() == open(src, "rb").read(), True, "the output equal to the input")
        if not dcmdump_reads(dst):
            failures.append(f"{name}: dcmdump does not read the output cleanly")
        out = pydicom.dcmread(dst)
        for key, want in expect.items():
            check(name, value_of(out, key), want, key)
        for key in removed:
            check(name, key in out, False, f"{key} present")
        print(f"ok   {name}" if not [f for f in failures if f.startswith(name + ":")] else f"FAIL {name}")

    # A second pass appends the modality suffix again; a UID that ends with "." and the account
    # suffix is derived again (as any source UID that ends so: "1.2.3" and "1.2.3.123" stay apart).
    once, twice = os.path.join(SCRATCH, "once.dcm"), os.path.join(SCRATCH, "twice.dcm")
    make(os.path.join(SCRATCH, "first.dcm"), StudyInstanceUID="1.2.ab", Modality="PX", Manufacturer="ACME")
    fixup(os.path.join(SCRATCH, "first.dcm"), once, "--dental-id", "123")
    check("second pass", fixup(once, twice, "--dental-id", "123"), True, "the result")
    out = pydicom.dcmread(twice)
    check("second pass", out.StudyInstanceUID, hashed("1.2.ab", "123") + ".2.123.2", "StudyInstanceUID")
    check("second pass", out.SeriesInstanceUID, hashed("1.2.3.4.123", "123"), "SeriesInstanceUID")
    check("second pass", dcmdump_reads(twice), True, "dcmdump reading it")

    for failure in failures:
        print(failure)
    print(f"{len(ROWS) + 1} cases, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
