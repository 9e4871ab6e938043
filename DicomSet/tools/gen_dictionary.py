#!/usr/bin/python3
"""Generates DicomSet/DictionaryRows.inc, the data dictionary table of the DICOM model.

Sources (both independent of this code base):
  * DCMTK's data dictionary (dicom.dic of the libdcmtk package): the tags and their VRs;
  * pydicom's copy of the DICOM registry of data elements: the element names, from which the
    keywords are made (the name with its spaces removed, apostrophes and hyphens kept).

The table holds a fixed number of rows per group (GROUP_ROWS). Which standard elements fill a
group is decided by this order of preference, so the choice is reproducible:
  1. the rows fixed below (FIXED_ROWS): VR choices among the several the registry allows, and
     rows whose keyword is not the usual spaceless name;
  2. the group length (gggg,0000), keyword "GroupLength", VR UL;
  3. elements that occur in the real sample files shipped with pydicom (what devices send);
  4. current elements before retired ones;
  5. the digital X-ray detector and exposure elements (XRAY_RANGES);
  6. the rest in ascending element order, the classic element range before 0x9000 first.
Elements that belong only to the non-destructive-testing or security supplements and elements
whose tag is a range of elements are left out. The product's own private group 0011 follows as
PRIVATE_ROWS.

Usage: gen_dictionary.py [dicom.dic] > DicomSet/DictionaryRows.inc
"""
import glob
import os
import re
import sys

import warnings

import pydicom
import pydicom.data
from pydicom._dicom_dict import DicomDictionary, RepeatersDictionary

GROUP_ROWS = {
    0x0000: 24, 0x0002: 10, 0x0004: 19, 0x0008: 95, 0x0010: 39, 0x0018: 301, 0x0020: 33,
    0x0028: 71, 0x0032: 26, 0x0038: 22, 0x003A: 35, 0x0040: 154, 0x0050: 9, 0x0054: 78,
    0x0060: 7, 0x0070: 59, 0x0088: 8, 0x2000: 15, 0x2010: 18, 0x2020: 8, 0x2030: 3, 0x2040: 8,
    0x2050: 3, 0x2100: 11, 0x2110: 5, 0x2120: 3, 0x2130: 9, 0x3002: 17, 0x3004: 22,
    0x3006: 44, 0x300A: 224, 0x300C: 25, 0x300E: 4, 0x4008: 28, 0x5000: 26, 0x5200: 1,
    0x5400: 7, 0x6000: 58, 0x7FE0: 2, 0xFFFC: 1, 0xFFFE: 1,
}

# Rows whose VR or keyword the table fixes. None keeps the generated value.
FIXED_ROWS = {
    0x00280106: ("US", None), 0x00280107: ("US", None), 0x00280108: ("US", None),
    0x00280109: ("US", None), 0x00280110: ("US", None), 0x00280111: ("US", None),
    0x00280120: ("US", None),
    0x00281101: ("US", None), 0x00281102: ("US", None), 0x00281103: ("US", None),
    0x00283002: ("US", None),
    0x00281201: ("OW", None), 0x00281202: ("OW", None), 0x00281203: ("OW", None),
    0x00281221: ("OW", None), 0x00281222: ("OW", None), 0x00281223: ("OW", None),
    0x00283006: ("SS", None),
    0x60003000: ("OW", "OverlayData"),
    0x7FE00010: ("OW", None),
    0x50003000: ("OW", None), 0x5000200C: ("OW", None),
    0x54000110: ("OB", None), 0x54000112: ("OB", None), 0x5400100A: ("OB", None),
    0x54001010: ("OB", "Waveform Data"),
    0xFFFCFFFC: ("OB", "DataSetTrailingPadding"),
    0xFFFEE000: ("SQ", "Item"),
    0x0008002A: (None, "Acquisition DateTime"),
    # Named by the lookup examples, so they must be present whatever the ranking says.
    0x00100010: (None, None), 0x00186000: (None, None),
    0x00000000: (None, None), 0x00000100: (None, None), 0x00000901: (None, None),
    0x00000902: (None, None),
}

PRIVATE_ROWS = [
    (0x0011400B, "PN", "ApplyUserName"), (0x0011400C, "DA", "StudyAppliedDate"),
    (0x0011400D, "IS", "PixelEncrypt"), (0x00115000, "LO", "TextImageType"),
    (0x00115001, "LO", "PreStudyRequestMemo"), (0x00115002, "LO", "PreStudyClinicSymptom"),
    (0x00115003, "LO", "PreStudyClinicDiagnose"), (0x00115004, "LO", "StudyPatientBed"),
    (0x00115005, "LO", "StudyPatientIn"), (0x00115006, "LO", "PayQuantity"),
    (0x00115007, "LO", "ScanTypeName"), (0x00115008, "PN", "ApplyDepartmentName"),
    (0x00115009, "LO", "PatientType"), (0x0011500A, "LO", "StudyType"),
    (0x0011500D, "TM", "StudyAppliedTime"), (0x0011500E, "DA", "StudyArrivedDate"),
    (0x0011500F, "TM", "StudyArrivedTime"), (0x00115010, "PN", "RegUserName"),
    (0x00115011, "DA", "PatientRegDate"), (0x00115012, "TM", "PatientRegTime"),
    (0x00115013, "PN", "ExamUserName"), (0x00115014, "LO", "ExamDepartmentName"),
    (0x00115101, "LO", "ReportIdentity"), (0x00115102, "LO", "PostStudyInternDate"),
    (0x00115103, "LO", "PostStudyInternTime"), (0x00115104, "LO", "PrecUserName"),
    (0x00115105, "LO", "PostStudyReportedDate"), (0x00115106, "LO", "PostStudyReportedTime"),
    (0x00115107, "LO", "FirstUserName"), (0x00115108, "LO", "ApproveUserName"),
    (0x00115109, "LO", "PostStudyReAppovedDate"), (0x0011510A, "LO", "PostStudyReAppovedTime"),
    (0x0011510B, "LO", "ReApproveUserName"), (0x0011510C, "LO", "Positive"),
    (0x0011510D, "LO", "TrueOfClinic"), (0x0011510E, "LO", "IsModified"),
    (0x0011510F, "LO", "StudyLocked"), (0x00115110, "LO", "FirstAppoveTime"),
    (0x00115111, "LO", "FirstReAppoveDate"), (0x00115112, "LO", "FirstReAppoveTime"),
    (0x00115113, "LO", "FirstPrintDate"), (0x00115114, "LO", "FirstPrintTime"),
    (0x00115115, "LO", "ReportStudyTechnic"), (0x00115116, "LO", "ReportStudyDiagnose"),
    (0x00115117, "LO", "ReportStudyResult"), (0x00115118, "LO", "ReportType"),
    (0x00116000, "OB", "ScriptIniData"), (0x00117000, "DS", "VideoStreamTotalSize"),
]

# Detector, collimator, grid, filter and exposure control of digital X-ray: what the product's
# intra-oral, panoramic and CT devices send, preferred over other modalities' elements.
XRAY_RANGES = [(0x00187000, 0x00187FFF)]

# DCMTK writes some multi-VR rows with internal codes; these are the registry's first choices.
PSEUDO_VR = {"up": "UL", "xs": "US", "ox": "OW", "lt": "OW", "px": "OW", "na": "UN"}

LINE = re.compile(r"^\(([0-9A-Fa-f]{4})(?:-([0-9A-Fa-f]{4}))?,([0-9A-Fa-f]{4})\)\t(\S+)\t(\S+)\t\S+\t(\S+)")


def read_dcmtk(path):
    rows = {}
    for line in open(path, encoding="latin-1"):
        m = LINE.match(line)
        if not m:
            continue  # comments, element ranges, odd/any repeating groups
        group, _, elem, vr, keyword, version = m.groups()
        if version not in ("DICOM", "DICOM/retired"):
            continue
        tag = int(group, 16) << 16 | int(elem, 16)
        rows.setdefault(tag, (vr, version == "DICOM/retired", keyword.replace("RETIRED_", "")))
    return rows


def registry_name(tag):
    entry = DicomDictionary.get(tag)
    if entry is None:
        key = "%04X%04X" % (tag >> 16, tag & 0xFFFF)
        for mask, value in RepeatersDictionary.items():
            if all(m == "x" or m == k for m, k in zip(mask, key)):
                entry = value
                break
    if entry is None:
        return None
    name = entry[2].replace("\u00b5", "u").replace(" ", "")
    if not name.isascii():
        raise SystemExit("non-ASCII name for %08X: %r" % (tag, name))
    return name


def tags_in_samples():
    seen = set()
    folder = os.path.join(os.path.dirname(pydicom.data.__file__), "test_files")
    for path in sorted(glob.glob(os.path.join(folder, "**", "*"), recursive=True)):
        if not os.path.isfile(path):
            continue
        try:
            ds = pydicom.dcmread(path, force=True, stop_before_pixels=False)
            todo = [ds, ds.file_meta] if hasattr(ds, "file_meta") else [ds]
            while todo:
                item = todo.pop()
                for elem in item:
                    seen.add(int(elem.tag))
                    if elem.VR == "SQ":
                        todo.extend(elem.value)
        except Exception:
            continue
    return seen


def main():
    dic = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/libdcmtk17/dicom.dic"
    dcmtk = read_dcmtk(dic)
    warnings.simplefilter("ignore")
    used = tags_in_samples()
    chosen = []
    for group, count in GROUP_ROWS.items():
        candidates = [t for t in dcmtk if t >> 16 == group and (t & 0xFFFF) != 0]

        def rank(t):
            elem = t & 0xFFFF
            return (0 if t in FIXED_ROWS else 1, 0 if t in used else 1, 1 if dcmtk[t][1] else 0,
                    0 if any(lo <= t <= hi for lo, hi in XRAY_RANGES) else 1,
                    0 if elem < 0x9000 else 1, elem)

        fixed_first = [t for t in candidates if t in FIXED_ROWS]
        rest = sorted((t for t in candidates if t not in FIXED_ROWS), key=rank)
        picks = sorted(fixed_first)
        group_length = group << 16
        if len(picks) < count and group not in (0xFFFC, 0xFFFE):
            picks.append(group_length)
        picks += rest[: max(0, count - len(picks))]
        if len(picks) < count:
            print("note: group %04X has %d of %d rows" % (group, len(picks), count), file=sys.stderr)
        for t in sorted(picks):
            if t == group_length:
                chosen.append((t, "UL", "GroupLength", "group length"))
                continue
            vr = dcmtk[t][0]
            keyword = registry_name(t)
            fixed_vr, fixed_kw = FIXED_ROWS.get(t, (None, None))
            source = "DCMTK"
            if fixed_vr:
                source = "fixed" if fixed_vr != vr else source
                vr = fixed_vr
            if fixed_kw:
                keyword = fixed_kw
            if vr in PSEUDO_VR:
                vr = PSEUDO_VR[vr]
                source = "first registry choice"
            if keyword is None:  # newer than pydicom's registry: DCMTK's keyword has no spaces
                keyword = dcmtk[t][2]
            chosen.append((t, vr, keyword, source))
    for tag, vr, keyword in PRIVATE_ROWS:
        chosen.append((tag, vr, keyword, "private"))
    chosen.sort()
    print("// Generated by DicomSet/tools/gen_dictionary.py from DCMTK's dicom.dic and pydicom %s;" % pydicom.__version__)
    print("// do not edit. Rows: {tag, VR, keyword}, ascending tag order.")
    for tag, vr, keyword, source in chosen:
        note = "" if source == "DCMTK" else "  // " + source
        print('    {0x%08X, VR("%s"), "%s"},%s' % (tag, vr, keyword, note))


if __name__ == "__main__":
    main()
