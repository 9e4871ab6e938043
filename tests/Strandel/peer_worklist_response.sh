#!/usr/bin/env bash
# Worklist responses with a Chinese patient name under every ISO 2022 form of (0008,0005) that
# names GB 2312 ("ISO 2022 IR 58", "\ISO 2022 IR 58", "ISO 2022 IR 6\ISO 2022 IR 58"), read back by
# pydicom and by DCMTK's dcmconv +U8: both must decode the name exactly, escapes and all.
# pydicom 2.3 counts Python's "iso_ir_58" codec among those that interpret their own escape
# sequences, which it does not (it is plain GB 2312); the check takes it off that list so that
# pydicom's own escape handling applies, instead of editing the decoded text afterwards.
set -euo pipefail
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
command -v dcmconv >/dev/null || { echo "SKIP: dcmconv missing"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export RESPONSE_OUT="$scratch/response"
"$BIN_DIR/Strandel_tests" --gtest_filter='WorklistResponseTest.ChineseNames*' --gtest_brief=1
shopt -s nullglob
files=("$RESPONSE_OUT"-*)
[ "${#files[@]}" -ge 4 ] || { echo "expected at least 4 responses, got ${#files[@]}"; exit 1; }
for f in "${files[@]}"; do
  dcmconv -f -te +U8 "$f" "$f.utf8"
done
/usr/bin/python3 - "${files[@]}" <<'PY'
import sys
import pydicom
import pydicom.charset
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import read_dataset
pydicom.charset.handled_encodings = tuple(e for e in pydicom.charset.handled_encodings if e != "iso_ir_58")
names = {"\u738b\u5c0f\u4e1c", "\u738b \u5c0f\u4e1c"}
def read(path):
    return read_dataset(DicomBytesIO(open(path, "rb").read()), is_implicit_VR=False, is_little_endian=True)
for path in sys.argv[1:]:
    ds = read(path)
    decoded = str(ds[0x00100010].value).replace("^", " ")
    utf8 = read(path + ".utf8")
    assert utf8.SpecificCharacterSet == "ISO_IR 192", utf8.SpecificCharacterSet
    converted = utf8[0x00100010].value.original_string.decode("utf-8").rstrip(" ").replace("^", " ")
    print(ds.SpecificCharacterSet, repr(decoded), repr(converted))
    assert decoded in names, (ds.SpecificCharacterSet, repr(decoded))
    assert decoded == converted, (ds.SpecificCharacterSet, repr(decoded), repr(converted))
PY
