#!/usr/bin/env bash
# Worklist responses with a Chinese patient name under every ISO 2022 form of (0008,0005) that
# names GB 2312 ("ISO 2022 IR 58", "\ISO 2022 IR 58", "ISO 2022 IR 6\ISO 2022 IR 58"), a name of
# several "="-groups among them ("Wang^Xiao=王^小明"), read back by pydicom and by DCMTK's
# dcmconv +U8 (then dcmdump shows the name in UTF-8): both must decode the name exactly, escapes
# and all (DCMTK only for the forms with a first value, the only ones it takes). Then responses with
# every Chinese field (doctor's name, procedure descriptions) under the ISO 2022 forms, read the same
# way.
# pydicom 2.3 counts Python's "iso_ir_58" codec among those that interpret their own escape
# sequences, which it does not (it is plain GB 2312); the check takes it off that list so that
# pydicom's own escape handling applies, instead of editing the decoded text afterwards.
set -euo pipefail
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
for tool in dcmconv dcmdump; do command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }; done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export RESPONSE_OUT="$scratch/response"
"$BIN_DIR/Strandel_tests" --gtest_filter='WorklistResponseTest.ChineseNames*:WorklistResponseTest.EveryChineseField*' \
  --gtest_brief=1
shopt -s nullglob
files=("$RESPONSE_OUT"-[0-9]*)
fields=("$RESPONSE_OUT"-fields-*)
[ "${#fields[@]}" -ge 6 ] || { echo "expected at least 6 responses with every field, got ${#fields[@]}"; exit 1; }
[ "${#files[@]}" -ge 7 ] || { echo "expected at least 7 responses, got ${#files[@]}"; exit 1; }
/usr/bin/python3 - "${files[@]}" <<'PY'
import subprocess
import sys
import pydicom
import pydicom.charset
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import read_dataset
pydicom.charset.handled_encodings = tuple(e for e in pydicom.charset.handled_encodings if e != "iso_ir_58")
names = {"\u738b\u5c0f\u4e1c", "\u738b \u5c0f\u4e1c", "Wang Xiao=\u738b \u5c0f\u660e"}
seen = set()
def read(path):
    return read_dataset(DicomBytesIO(open(path, "rb").read()), is_implicit_VR=False, is_little_endian=True)
for path in sys.argv[1:]:
    ds = read(path)
    decoded = str(ds[0x00100010].value).replace("^", " ")
    assert decoded in names, (ds.SpecificCharacterSet, repr(decoded))
    seen.add(decoded)
    if ds.SpecificCharacterSet == "ISO 2022 IR 58":
        # DCMTK accepts this term only behind a first value, so pydicom alone reads the single form.
        print(ds.SpecificCharacterSet, repr(decoded))
        continue
    subprocess.run(["dcmconv", "-f", "-te", "+U8", path, path + ".utf8"], check=True)
    utf8 = pydicom.dcmread(path + ".utf8", force=True)
    assert utf8.SpecificCharacterSet == "ISO_IR 192", utf8.SpecificCharacterSet
    converted = utf8[0x00100010].value.original_string.decode("utf-8").rstrip(" ").replace("^", " ")
    print(ds.SpecificCharacterSet, repr(decoded), repr(converted))
    assert decoded == converted, (ds.SpecificCharacterSet, repr(decoded), repr(converted))
    dump = subprocess.run(["dcmdump", "+P", "PatientName", path + ".utf8"], check=True, capture_output=True).stdout
    assert "[%s]" % decoded.replace(" ", "^") in dump.decode("utf-8"), (ds.SpecificCharacterSet, dump)
assert seen == names, seen
PY
# Every Chinese field of a response (patient's and doctor's names, the procedure at the top and in
# the scheduled step), with an ASCII group after a Chinese one, read by pydicom and, for the two
# forms with more than one value, by dcmconv +U8.
/usr/bin/python3 - "${fields[@]}" <<'PY'
import subprocess
import sys
import pydicom
import pydicom.charset
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import read_dataset
pydicom.charset.handled_encodings = tuple(e for e in pydicom.charset.handled_encodings if e != "iso_ir_58")
names = {"Zhang San=\u5f20 \u4e09=zhang san", "\u738b\u5c0f\u4e1c"}
doctor, procedure = "\u674e \u533b\u751f", "\u5168\u53e3\u66f2\u9762\u65ad\u5c42"
forms = set()
def fields_of(ds, text):
    return (text(ds[0x00100010]), text(ds[0x00080090]), text(ds[0x00321060]), text(ds[0x00400100][0][0x00400007]))
for path in sys.argv[1:]:
    ds = read_dataset(DicomBytesIO(open(path, "rb").read()), is_implicit_VR=False, is_little_endian=True)
    charset = ds[0x00080005].value
    charset = "\\".join(charset) if isinstance(charset, pydicom.multival.MultiValue) else charset
    got = fields_of(ds, lambda e: str(e.value).replace("^", " "))
    assert got[0] in names and got[1:] == (doctor, procedure, procedure), (charset, got)
    if charset == "ISO 2022 IR 58":
        print(charset, got)
        continue
    forms.add(charset)
    subprocess.run(["dcmconv", "-f", "-te", "+U8", path, path + ".utf8"], check=True)
    utf8 = pydicom.dcmread(path + ".utf8", force=True)
    assert utf8.SpecificCharacterSet == "ISO_IR 192", utf8.SpecificCharacterSet
    converted = fields_of(utf8, lambda e: (e.value.original_string if hasattr(e.value, "original_string") else
                                           e.value.encode("utf-8")).decode("utf-8").rstrip(" ").replace("^", " "))
    print(charset, got, converted)
    assert converted == got, (charset, got, converted)
assert forms == {"ISO 2022 IR 6\\ISO 2022 IR 58", "\\ISO 2022 IR 58"}, forms
PY
