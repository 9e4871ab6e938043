#!/usr/bin/env bash
# The ISO 2022 IR 87 decoder against Python's iso2022_jp codec (every JIS X 0208 cell, and random
# mixed texts) and against pydicom's names of its Japanese character-set files, in one run of the
# decoder each.
set -euo pipefail
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import pydicom" 2>/dev/null ||
  { echo "SKIP: pydicom missing for /usr/bin/python3"; exit 77; }
tool="$BIN_DIR/import_tool"
[ -x "$tool" ] || { echo "FAIL: $tool not built"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

/usr/bin/python3 - "$tool" "$scratch" <<'PY'
import os, random, subprocess, sys
import pydicom
from pydicom.data import get_charset_files
from pydicom.dataelem import DataElement
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

tool, scratch = sys.argv[1], sys.argv[2]
failures = []
ESC_JIS, ESC_ASCII = b"\x1b$B", b"\x1b(B"
# Cells the decoder leaves without a character although the usual mapping has one.
UNMAPPED = {0x213D, 0x215D, 0x2171, 0x2172, 0x224C}

def decode_all(texts):
    """Our decoder over many byte strings in one run."""
    out = subprocess.run([tool, "iso2022-decode"], input="".join(t.hex() + "\n" for t in texts),
                         capture_output=True, text=True, check=True).stdout.split("\n")
    return [bytes.fromhex(line).decode("utf-8") for line in out[:len(texts)]]

def python_cell(code):
    try:
        return (ESC_JIS + bytes([code >> 8, code & 0xFF]) + ESC_ASCII).decode("iso2022_jp")
    except UnicodeDecodeError:
        return None

# Every cell of the 94 x 94 table.
codes = [(row << 8) | cell for row in range(0x21, 0x7F) for cell in range(0x21, 0x7F)]
ours = decode_all([ESC_JIS + bytes([c >> 8, c & 0xFF]) + ESC_ASCII for c in codes])
mapped = 0
for code, got in zip(codes, ours):
    theirs = python_cell(code)
    expected = "\ufffd" if code in UNMAPPED or theirs is None else theirs
    mapped += expected != "\ufffd"
    if got != expected:
        failures.append("cell %04X: ours %r, expected %r (python %r)" % (code, got, expected, theirs))
if mapped != 6874:
    failures.append("%d cells mapped, expected 6874" % mapped)

# Random texts of ASCII and JIS characters as Python encodes them.
characters = [python_cell(c) for c in codes if c not in UNMAPPED and python_cell(c) is not None]
ascii = [chr(c) for c in range(0x20, 0x7F)]
rng = random.Random(2022)
texts = ["".join(rng.choice(characters if rng.random() < 0.6 else ascii) for _ in range(rng.randint(1, 40)))
         for _ in range(2000)]
for text, got in zip(texts, decode_all([t.encode("iso2022_jp") for t in texts])):
    if got != text:
        failures.append("text %r decoded as %r" % (text, got))
        break

# A name with an IR 159 (JIS X 0212) component, which the decoder does not know.
ir159 = os.path.join(scratch, "ir159.dcm")
ds = Dataset()
ds.file_meta = FileMetaDataset()
ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = "1.2.3.159"
ds.SpecificCharacterSet = ["", "ISO 2022 IR 87", "ISO 2022 IR 159"]
ds.add(DataElement(0x00100010, "PN", b"Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$(D0!\x1b(B"))
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(ir159, write_like_original=False)

# pydicom's decoded names, and where ours differs on purpose: the half-width katakana of IR 13
# stay single bytes (shown as the characters of their values), and the IR 159 designation
# ESC $ ( D loses three units, so its "D" and the following JIS X 0212 bytes stay ASCII.
names = {
    get_charset_files("chrH31.dcm")[0]: None,
    get_charset_files("chrJapMulti.dcm")[0]: None,
    get_charset_files("chrJapMultiExplicitIR6.dcm")[0]: None,
    get_charset_files("chrH32.dcm")[0]: ("\uff94\uff8f\uff80\uff9e^\uff80\uff9b\uff73=",
                                         "\u00d4\u00cf\u00c0\u00de^\u00c0\u00db\u00b3="),
    ir159: ("\u4e02", "D0!"),
}
raw = {}
for path, difference in names.items():
    ds = pydicom.dcmread(path)
    raw[path] = ds.get_item(0x00100010).value.rstrip(b" ")
    theirs = str(ds.PatientName)
    if difference:
        if difference[0] not in theirs:
            failures.append("%s: pydicom's name %r lacks %r" % (path, theirs, difference[0]))
        theirs = theirs.replace(*difference)
    names[path] = theirs
for (path, expected), got in zip(names.items(), decode_all(list(raw.values()))):
    if got != expected:
        failures.append("%s: ours %r, expected %r" % (os.path.basename(path), got, expected))

# The data-set layer decodes these three files' names itself: the decoder must leave that text
# alone. (Trailing blanks are removed first, as the callers do.)
decoded_by_data_set = ["chrH31.dcm", "chrJapMulti.dcm", "chrH32.dcm"]
for path in (get_charset_files(name)[0] for name in decoded_by_data_set):
    lines = subprocess.run([tool, "iso2022-name", path], capture_output=True, text=True, check=True).stdout.split("\n")
    value, decoded = (bytes.fromhex(line).decode("utf-8").rstrip(" ") for line in lines[:2])
    theirs = str(pydicom.dcmread(path).PatientName).replace("^", " ")
    if value != theirs or decoded != value:
        failures.append("%s: data set %r, decoded %r, pydicom %r" % (os.path.basename(path), value, decoded, theirs))

for failure in failures[:20]:
    print("FAIL:", failure)
print("%d cells, %d texts, %d names checked, %d failures" % (len(codes), len(texts), len(names), len(failures)))
sys.exit(1 if failures else 0)
PY
