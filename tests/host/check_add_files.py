"""Command 114 as the host sees it: files written with pydicom (and pydicom's Japanese character-set
files) are handed to an "UploadList" view in Carvelin, and each reply is compared as a whole text
with what pydicom reads from the file: patient data, the MD5 identity of the GB18030 bytes (Python's
hashlib), the age, the replaced short accession numbers and the study date-time rules."""
import datetime
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, Checks, library_paths  # noqa: E402
import pydicom  # noqa: E402
from pydicom.data import get_charset_files  # noqa: E402
from pydicom.dataset import Dataset, FileMetaDataset  # noqa: E402
from pydicom.uid import ExplicitVRLittleEndian, generate_uid  # noqa: E402

bin_dir, library = library_paths()
checks = Checks()
check = checks.check
THIS_YEAR = datetime.date.today().year
GENERATED = "<generated>"


def write(folder, name, **elements):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = generate_uid()
    ds.StudyInstanceUID = generate_uid()
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    path = os.path.join(folder, name + ".dcm")
    ds.save_as(path, write_like_original=False)
    return path


def expected_reply(name="", sex="", age="", pid="", accession="", when="", manufacturer="", modality="",
                   birth=None):
    reply = {}
    if birth:
        reply["BirthDate"] = {"year": str(birth[0]), "month": str(birth[1]), "day": str(birth[2])}
    reply["PatientName"] = name
    reply["PatientSex"] = sex
    reply["PatientAge"] = age
    reply["PatIdentity"] = hashlib.md5((pid + name + sex).encode("gb18030")).hexdigest().upper()
    reply["PatientID"] = pid
    reply["AccessionNumber"] = accession
    reply["StudyDatetime"] = when
    reply["Manufacturer"] = manufacturer
    reply["Modality"] = modality
    return reply


def compare(what, text, expected):
    """The reply text against the expected members in order; a generated accession number is any
    run of digits."""
    try:
        got = json.loads(text)
    except ValueError:
        check(False, "%s: reply %r is no JSON" % (what, text))
        return
    if expected["AccessionNumber"] == GENERATED:
        number = got.get("AccessionNumber", "")
        check(re.fullmatch(r"[0-9]{10,20}", number) is not None, "%s: generated number %r" % (what, number))
        expected = dict(expected, AccessionNumber=number)
    wanted = json.dumps(expected, ensure_ascii=False, separators=(",", ":"))
    check(text == wanted, "%s:\n  got      %s\n  expected %s" % (what, text, wanted))


with tempfile.TemporaryDirectory() as root:
    module = os.path.join(root, "module")
    files = os.path.join(root, "files")
    os.makedirs(module)
    os.makedirs(files)
    shutil.copy(library, os.path.join(module, "libStrandel.so"))

    # Patient data: name, sex, ID, age, accession number.
    patient_cases = [
        ("sex from its upper-cased first letter, age without a birth date",
         dict(PatientName="Wang^Xiao", PatientSex="m", PatientID="P*12*3 ", PatientAge="035Y",
              AccessionNumber="ACC12345", Manufacturer="Acme Dental", Modality="CT"),
         expected_reply("Wang Xiao", "男", "35", "P123", "ACC12345", manufacturer="Acme Dental", modality="CT")),
        ("a birth date gives the age whatever (0010,1010) says",
         dict(PatientName="Li", PatientSex="F", PatientBirthDate="19800506", PatientAge="099Y", PatientID="7",
              AccessionNumber="ABCDE"),
         expected_reply("Li", "女", str(THIS_YEAR - 1980), "7", "ABCDE", birth=(1980, 5, 6))),
        ("a 4-character accession number is replaced; other sexes give no text",
         dict(PatientName="Zhao", PatientSex="O", PatientID="9", AccessionNumber="ABCD"),
         expected_reply("Zhao", "", "", "9", GENERATED)),
        ("a Chinese name: the identity digests its GB18030 bytes",
         dict(SpecificCharacterSet="GB18030", PatientName="张三", PatientSex="M", PatientID="ID-1",
              AccessionNumber="2024-0001"),
         expected_reply("张三", "男", "", "ID-1", "2024-0001")),
    ]
    # The study date-time: study date with acquisition or study time, or the content date-time; a
    # later series date-time wins; a later acquisition date only with its time.
    date_cases = [
        ("study date and study time", dict(StudyDate="20240102", StudyTime="101112"), "2024-01-02 10:11:12"),
        ("acquisition time before study time", dict(StudyDate="20240102", StudyTime="101112", AcquisitionTime="080910"),
         "2024-01-02 08:09:10"),
        ("content date-time without a study date", dict(ContentDate="20230304", ContentTime="050607"),
         "2023-03-04 05:06:07"),
        ("a later series date-time wins", dict(StudyDate="20240102", StudyTime="101112", SeriesDate="20240103",
                                               SeriesTime="010203"), "2024-01-03 01:02:03"),
        ("an earlier series date-time does not",
         dict(StudyDate="20240102", StudyTime="101112", SeriesDate="20240101", SeriesTime="235959"),
         "2024-01-02 10:11:12"),
        ("a later acquisition date with its time",
         dict(StudyDate="20240102", StudyTime="101112", AcquisitionDate="20240105", AcquisitionTime="111111"),
         "2024-01-05 11:11:11"),
        ("a later acquisition date without its time is not taken",
         dict(StudyDate="20240102", StudyTime="101112", AcquisitionDate="20240105"), "2024-01-02 10:11:12"),
        ("no dates at all", dict(), ""),
    ]
    # pydicom's Japanese files: the data set gives the decoded name (components separated by a space
    # instead of "^"), and the ISO 2022 decoder leaves it as it is.
    japanese = ["chrH31.dcm", "chrH32.dcm", "chrJapMulti.dcm"]

    host = Carvelin(os.path.join(bin_dir, "Carvelin"), os.path.join(module, "libStrandel.so"))
    host.request("parent", id=0, x=0, y=0, width=400, height=200)
    view = host.request("open", mode="UploadList", parent=0)["view"]

    def add(path):
        command = {"command": 114, "count": 1}
        if path is not None:
            command["file0"] = path
        return host.request("execute", view=view, command=command)["reply"]

    for n, (what, elements, expected) in enumerate(patient_cases):
        compare(what, add(write(files, "patient%d" % n, **elements)), expected)
    for n, (what, elements, when) in enumerate(date_cases):
        elements = dict(elements, AccessionNumber="ACC-STUDY")
        compare(what, add(write(files, "date%d" % n, **elements)), expected_reply(accession="ACC-STUDY", when=when))
    for name in japanese:
        path = get_charset_files(name)[0]
        ds = pydicom.dcmread(path)
        expected = expected_reply(str(ds.PatientName).replace("^", " "), {"M": "男", "F": "女"}.get(ds.PatientSex, ""),
                                  "", ds.PatientID.replace("*", ""), ds.AccessionNumber, GENERATED)
        expected.update(AccessionNumber=ds.AccessionNumber if len(ds.AccessionNumber) >= 5 else GENERATED,
                        StudyDatetime=datetime.datetime.strptime(ds.StudyDate + ds.StudyTime[:6], "%Y%m%d%H%M%S")
                        .strftime("%Y-%m-%d %H:%M:%S") if ds.get("StudyDate") else "",
                        Manufacturer=ds.get("Manufacturer", ""), Modality=ds.get("Modality", ""))
        if ds.get("PatientBirthDate"):
            born = datetime.datetime.strptime(ds.PatientBirthDate, "%Y%m%d")
            expected = dict({"BirthDate": {"year": str(born.year), "month": str(born.month), "day": str(born.day)}},
                            **expected)
            expected["PatientAge"] = str(THIS_YEAR - born.year)
        elif ds.get("PatientAge"):
            expected["PatientAge"] = str(int(ds.PatientAge.rstrip("Yy")))
        compare(name, add(path), expected)

    # No "file0": an empty data set; the identity is the digest of the empty text.
    compare("no file0", add(None), expected_reply(accession=GENERATED))
    # A file that cannot be read ends the command without a reply (the view catches the failure).
    unreadable = add(os.path.join(files, "missing.dcm"))
    check(unreadable == "null", "unreadable file0: %r" % unreadable)

    host.request("close", view=view)
    check(host.quit() == 0, "Carvelin ended cleanly")

checks.finish("add-files checks passed")
