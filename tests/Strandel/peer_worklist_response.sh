#!/usr/bin/env bash
# A worklist response with (0008,0005) "ISO 2022 IR 58" and a Chinese patient name, read back by
# pydicom: the escapes around the GB 2312 bytes must decode to the same name. (pydicom 2.3 leaves
# the G1 designation ESC $ ) A of this term in the decoded text, so it is set aside before comparing.)
set -euo pipefail
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export RESPONSE_OUT="$scratch/response.dcm"
"$BIN_DIR/Strandel_tests" --gtest_filter='WorklistResponseTest.ChineseNames*' --gtest_brief=1
/usr/bin/python3 - "$RESPONSE_OUT" <<'PY'
import sys
import pydicom
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import read_dataset
raw = open(sys.argv[1], "rb").read()
ds = read_dataset(DicomBytesIO(raw), is_implicit_VR=False, is_little_endian=True)
name = ds[0x00100010].value
assert ds.SpecificCharacterSet == "ISO 2022 IR 58", ds.SpecificCharacterSet
assert name.original_string.rstrip(b" ") == b"\x1b$)A" + "\u738b\u5c0f\u4e1c".encode("gb2312") + b"\x1b(B", name.original_string
decoded = str(name).replace("\x1b$)A", "")
assert decoded == "\u738b\u5c0f\u4e1c", repr(str(name))
print("pydicom decodes the ISO 2022 name:", decoded)
PY
