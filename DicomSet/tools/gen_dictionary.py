#!/usr/bin/python3
"""Generates DicomSet/DictionaryRows.inc, the data dictionary table of the DICOM model.

Sources (both independent of this code base):
  * DCMTK's data dictionary (dicom.dic of the libdcmtk package): the tags and their VRs;
  * pydicom's copy of the DICOM registry of data elements: the element names, from which the
    keywords are made (the name with its spaces removed, apostrophes and hyphens kept).

  * GDCM's tables of the standard's information objects and modules (Part3.xml of libgdcm): the
    elements of the image objects the system receives.

The table holds a number of rows per group (GROUP_ROWS). Which standard elements fill a group is
decided by this order of preference, so the choice is reproducible:
  1. the rows fixed below (FIXED_ROWS): VR choices among the several the registry allows, and
     rows whose keyword is not the usual spaceless name;
  2. the required elements (required_tags): every element the system's code and settings name
     (NAMED_ELEMENTS), every return key of the modality worklist and study-root queries
     (QUERY_KEYS), every element of the image objects the system receives (IMAGE_IODS, with
     their modules and macros) and every sequence the sample files hold. A group whose count cannot hold them grows to hold them (noted in
     the generated file), and a group with no count gets exactly its required rows;
  3. the group length (gggg,0000), keyword "GroupLength", VR UL, in every group with a count;
  4. elements that occur in the real sample files shipped with pydicom (what devices send);
  5. current elements before retired ones;
  6. the digital X-ray detector and exposure elements (XRAY_RANGES);
  7. the rest in ascending element order, the classic element range before 0x9000 first.
Elements that belong only to the non-destructive-testing or security supplements and elements
whose tag is a range of elements are left out. The product's own private group 0011 follows as
PRIVATE_ROWS.

Usage: gen_dictionary.py [dicom.dic [Part3.xml]] > DicomSet/DictionaryRows.inc
"""
import glob
import os
import re
import sys
import xml.etree.ElementTree as ET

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

# Elements the system's own code, settings and messages name.
NAMED_ELEMENTS = [
    0x00000000, 0x00000002, 0x00000003, 0x00000100, 0x00000110, 0x00000120, 0x00000600,
    0x00000700, 0x00000800, 0x00000900, 0x00000901, 0x00000902, 0x00000903, 0x00001000,
    0x00001001, 0x00001002, 0x00001005, 0x00001008, 0x00001020, 0x00001021, 0x00001022,
    0x00001023, 0x00001030, 0x00001031, 0x00020000, 0x00020001, 0x00020002, 0x00020003,
    0x00020010, 0x00020012, 0x00020013, 0x00020016, 0x00020100, 0x00020102, 0x00080000,
    0x00080005, 0x00080008, 0x00080016, 0x00080018, 0x00080020, 0x00080021, 0x00080022,
    0x00080023, 0x00080030, 0x00080031, 0x00080032, 0x00080033, 0x00080050, 0x00080060,
    0x00080064, 0x00080070, 0x00080080, 0x00080090, 0x00080100, 0x00080102, 0x00080103,
    0x00080104, 0x00081010, 0x00081030, 0x00081050, 0x00081060, 0x00081080, 0x00081090,
    0x00081150, 0x00082218, 0x00089215, 0x00091001, 0x00100010, 0x00100020, 0x00100030,
    0x00100040, 0x00101000, 0x00101001, 0x00101010, 0x00101020, 0x00101030, 0x00102000,
    0x00102110, 0x00102201, 0x00102203, 0x00102292, 0x00102297, 0x00102298, 0x00104000,
    0x0011400B, 0x0011400C, 0x0011400D, 0x00115000, 0x00115001, 0x00115002, 0x00115003,
    0x00115004, 0x00115005, 0x00115006, 0x00115007, 0x00115008, 0x00115009, 0x0011500A,
    0x0011500D, 0x0011500E, 0x0011500F, 0x00115010, 0x00115011, 0x00115012, 0x00115013,
    0x00115014, 0x00115101, 0x00115102, 0x00115103, 0x00115104, 0x00115105, 0x00115106,
    0x00115107, 0x00115108, 0x00115109, 0x0011510A, 0x0011510B, 0x0011510C, 0x0011510D,
    0x0011510E, 0x0011510F, 0x00115110, 0x00115111, 0x00115112, 0x00115113, 0x00115114,
    0x00115115, 0x00115116, 0x00115117, 0x00115118, 0x00116000, 0x00117000, 0x00180015,
    0x00180050, 0x00181016, 0x00181164, 0x00181508, 0x00186000, 0x0020000D, 0x0020000E,
    0x00200010, 0x00200011, 0x00200013, 0x00200032, 0x00200037, 0x00201041, 0x00280002,
    0x00280004, 0x00280006, 0x00280008, 0x00280010, 0x00280011, 0x00280030, 0x00280100,
    0x00280101, 0x00280102, 0x00280103, 0x00280106, 0x00280111, 0x00280120, 0x00281050,
    0x00281051, 0x00281052, 0x00281053, 0x00281101, 0x00281103, 0x00281201, 0x00281202,
    0x00281203, 0x00281221, 0x00281223, 0x00283002, 0x00283006, 0x00321032, 0x00321033,
    0x00321060, 0x00321064, 0x00321070, 0x00380010, 0x00380050, 0x00380300, 0x00380400,
    0x00380500, 0x00390005, 0x00390010, 0x00391021, 0x00400001, 0x00400002, 0x00400003,
    0x00400006, 0x00400007, 0x00400008, 0x00400009, 0x00400012, 0x00400020, 0x00400100,
    0x00400252, 0x00401001, 0x00401002, 0x00401003, 0x00401004, 0x00401006, 0x00401400,
    0x00420010, 0x04000561, 0x21100010, 0x21100020, 0x5000200C, 0x50003000, 0x52009230,
    0x54000110, 0x54000112, 0x5400100A, 0x54001010, 0x60003000, 0x60023000, 0x60043000,
    0x7FE00010, 0xFFFAFFFA, 0xFFFCFFFC, 0xFFFEE000
]

# Return keys of the modality worklist (PS3.4 K.6.1.2.2) and of the study-root query (PS3.4
# C.6.2.1.2, all levels), sequence members included.
QUERY_KEYS = [
    # query control and common
    0x00080005, 0x00080052, 0x00080054, 0x00080056, 0x00080201, 0x00880130, 0x00880140,
    # code sequence members, referenced SOP, person identification
    0x00080100, 0x00080102, 0x00080103, 0x00080104, 0x0008010B, 0x0008010D, 0x0008010F,
    0x00080117, 0x00080118, 0x00080119, 0x00080120, 0x00080121, 0x00080122, 0x00081150,
    0x00081155, 0x00401101, 0x00401102, 0x00401103, 0x00401104, 0x00080082,
    # patient
    0x00100010, 0x00100020, 0x00100021, 0x00100024, 0x00100030, 0x00100032, 0x00100040,
    0x00100101, 0x00101000, 0x00101001, 0x00101002, 0x00101005, 0x00101010, 0x00101020,
    0x00101030, 0x00101040, 0x00101060, 0x00101080, 0x00101081, 0x00101090, 0x00102000,
    0x00102110, 0x00102150, 0x00102152, 0x00102154, 0x00102160, 0x00102180, 0x001021A0,
    0x001021B0, 0x001021C0, 0x001021D0, 0x001021F0, 0x00102201, 0x00102292, 0x00102297,
    0x00102298, 0x00102299, 0x00104000, 0x00403001, 0x00380100, 0x00380500, 0x00380050,
    # visit
    0x00380008, 0x00380010, 0x00380014, 0x00380016, 0x00380020, 0x00380021, 0x00380300,
    0x00380400, 0x00384000, 0x00081120, 0x00080080, 0x00080081, 0x00081040, 0x00081080,
    0x00081084, 0x00080090, 0x00080092, 0x00080094, 0x00080096,
    # imaging service request
    0x00080050, 0x00080051, 0x00321031, 0x00321032, 0x00321033, 0x00402400, 0x00402016,
    0x00402017, 0x00402008, 0x00402009, 0x00402010, 0x00402001, 0x00402004, 0x00402005,
    # requested procedure
    0x00401001, 0x00321060, 0x00321064, 0x0020000D, 0x00080020, 0x00080030, 0x00081110,
    0x00401003, 0x00401004, 0x00401002, 0x00401400, 0x0040100A, 0x00401005, 0x00401008,
    0x00401009, 0x00401010, 0x00401011,
    # scheduled procedure step
    0x00400100, 0x00400001, 0x00400002, 0x00400003, 0x00400004, 0x00400005, 0x00080060,
    0x00400006, 0x0040000B, 0x00400007, 0x00400008, 0x00400009, 0x00400010, 0x00400011,
    0x00400012, 0x00400020, 0x00400400, 0x00400440, 0x00321070,
    # study level
    0x00080061, 0x00080062, 0x00081030, 0x00081032, 0x00081060, 0x00081062, 0x00200010,
    0x00201070, 0x00201200, 0x00201202, 0x00201204, 0x00201206, 0x00201208,
    # series level
    0x0020000E, 0x00200011, 0x00201209, 0x00080021, 0x00080031, 0x0008103E, 0x00180015,
    0x00400244, 0x00400245, 0x00400275, 0x00081050, 0x00081070, 0x00081010, 0x00200060,
    0x00181030,
    # instance level
    0x00080016, 0x00080018, 0x00200013, 0x00080023, 0x00080033, 0x00280010, 0x00280011,
    0x00280100, 0x00280008, 0x00080008, 0x00200012, 0x00080022, 0x00080032, 0x00083001,
    0x0008001A, 0x0040A043, 0x0040A491, 0x0040A493, 0x0040A504, 0x0040A032, 0x0040A073,
    0x0040A370, 0x0040A030, 0x0040A075, 0x0040A088, 0x0040A027, 0x00400512,
]

# The image objects the system receives (GDCM's IOD table names): CT, Enhanced CT, X-Ray 3D,
# CR, DX (which panoramic images use too), intra-oral, MR, US and secondary capture.
IMAGE_IODS = [
    "CR Image IOD Modules", "CT Image IOD Modules", "MR Image IOD Modules", "US Image IOD Modules",
    "US Multi Frame Image IOD Modules", "SC Image IOD Modules",
    "Multi Frame Single Bit SC Image IOD Modules", "Multi Frame Grayscale Byte SC Image IOD Modules",
    "Multi Frame Grayscale Word SC Image IOD Modules", "Multi Frame True Color SC Image IOD Modules",
    "Digital X Ray Image IOD Modules", "Digital Intra Oral X Ray Image IOD Modules",
    "Enhanced CT Image IOD Modules", "X Ray 3D Angiographic Image IOD Modules",
    "X Ray 3D Craniofacial Image IOD Modules",
]
# Functional group macros those objects use per frame (their tables are not included by
# reference in the module tables).
FUNCTIONAL_GROUP_TABLES = ("C.7.6.16-", "C.8.15.3", "C.8.21.")

INCLUDE = re.compile(r"Table\s+([A-Z]?[0-9][0-9A-Za-z.\-]*)")


def iod_tags(part3):
    """Every element (at any sequence depth) of the IMAGE_IODS: their modules, the macros those
    include, and the functional group macros."""
    root = ET.parse(part3).getroot()
    tables = {}
    modules = {}
    for node in root:
        if node.tag in ("module", "macro"):
            tables[node.get("table")] = node
            if node.tag == "module":
                modules[node.get("ref")] = node
    seen_tables, tags = set(), set()

    def walk(table):
        if table is None or table.get("table") in seen_tables:
            return
        seen_tables.add(table.get("table"))
        for child in table:
            if child.tag == "entry":
                group, elem = child.get("group", ""), child.get("element", "")
                group = group.upper().replace("XX", "00")
                if re.fullmatch(r"[0-9A-F]{4}", group) and re.fullmatch(r"[0-9A-Fa-f]{4}", elem):
                    tags.add(int(group, 16) << 16 | int(elem, 16))
            elif child.tag == "include":
                m = INCLUDE.search(child.get("ref", ""))
                if m:
                    walk(tables.get(m.group(1)))

    found = {node.get("name") for node in root if node.tag == "iod"}
    missing = [name for name in IMAGE_IODS if name not in found]
    if missing:
        raise SystemExit("IODs missing from %s: %s" % (part3, missing))
    for node in root:
        if node.tag == "iod" and node.get("name") in IMAGE_IODS:
            for entry in node:
                walk(modules.get(entry.get("ref")))
    for name, table in tables.items():
        if name and name.startswith(FUNCTIONAL_GROUP_TABLES):
            walk(table)
    return tags


def required_tags(dcmtk, part3):
    """The standard elements the table must hold: named, query keys and image object elements;
    private and unknown tags are left out."""
    wanted = set(NAMED_ELEMENTS) | set(QUERY_KEYS) | iod_tags(part3)
    return {t for t in wanted if (t >> 16) % 2 == 0 and t in dcmtk and (t & 0xFFFF) != 0}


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


DEFAULT_DIC = "/usr/share/libdcmtk17/dicom.dic"
DEFAULT_PART3 = "/usr/share/gdcm-3.0/XML/Part3.xml"


def main():
    dic = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_DIC
    part3 = sys.argv[2] if len(sys.argv) > 2 else DEFAULT_PART3
    dcmtk = read_dcmtk(dic)
    warnings.simplefilter("ignore")
    used = tags_in_samples()
    # Sequences the sample files hold are required too: an unknown sequence reads as UN and its
    # items are out of reach.
    required = required_tags(dcmtk, part3) | {t for t in used if t in dcmtk and dcmtk[t][0] == "SQ" and (t >> 16) % 2 == 0}
    chosen = []
    notes = []
    counts = dict(GROUP_ROWS)
    for t in required:
        counts.setdefault(t >> 16, 0)
    for group, count in sorted(counts.items()):
        candidates = [t for t in dcmtk if t >> 16 == group and (t & 0xFFFF) != 0]

        def rank(t):
            elem = t & 0xFFFF
            return (0 if t in used else 1, 1 if dcmtk[t][1] else 0,
                    0 if any(lo <= t <= hi for lo, hi in XRAY_RANGES) else 1,
                    0 if elem < 0x9000 else 1, elem)

        first = [t for t in candidates if t in FIXED_ROWS or t in required]
        rest = sorted((t for t in candidates if t not in FIXED_ROWS and t not in required), key=rank)
        picks = sorted(first)
        group_length = group << 16
        if group in GROUP_ROWS and group not in (0xFFFC, 0xFFFE):
            picks.append(group_length)
        if len(picks) > count:
            notes.append("group %04X: %d rows instead of %d, to hold its required elements" % (group, len(picks), count))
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
    print("// Generated by DicomSet/tools/gen_dictionary.py from DCMTK's dicom.dic, GDCM's Part3.xml and pydicom %s;" % pydicom.__version__)
    print("// do not edit. Rows: {tag, VR, keyword}, ascending tag order.")
    for note in notes:
        print("// " + note)
    for tag, vr, keyword, source in chosen:
        note = "" if source == "DCMTK" else "  // " + source
        print('    {0x%08X, VR("%s"), "%s"},%s' % (tag, vr, keyword, note))


if __name__ == "__main__":
    main()
