#!/usr/bin/env bash
# Open + save of a DICOMDIR whose records are items of undefined length (as some media writers
# make them): our save writes the items with defined lengths, so every record moves; the root's
# first and last record offsets and each record's next and lower-level offsets must still point
# at the records, as pydicom reads them. The input is pydicom's test DICOMDIR rewritten by
# dcmconv with undefined lengths, its offsets then made true again by pydicom.
set -euo pipefail
command -v dcmconv >/dev/null || { echo "SKIP: dcmconv missing"; exit 77; }
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
data=$(/usr/bin/python3 -c 'import pydicom.data, os; print(os.path.dirname(pydicom.data.__file__))')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
original="$data/test_files/dicomdirtests/DICOMDIR"
dcmconv -e "$original" "$work/undefined.dcm"

/usr/bin/python3 - "$original" "$work/undefined.dcm" "$work/in.dcm" <<'PY'
import sys
import pydicom
original, undefined, out = sys.argv[1:4]
ROOT = ("OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity", "OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity")
RECORD = ("OffsetOfTheNextDirectoryRecord", "OffsetOfReferencedLowerLevelDirectoryEntity")
src = pydicom.dcmread(original)
index = {item.seq_item_tell: n for n, item in enumerate(src.DirectoryRecordSequence)}
ds = pydicom.dcmread(undefined)
assert all(item.is_undefined_length_sequence_item for item in ds.DirectoryRecordSequence)
ds.save_as(out)
tell = [item.seq_item_tell for item in pydicom.dcmread(out).DirectoryRecordSequence]
def moved(value):
    return tell[index[value]] if value else 0
for name in ROOT:
    setattr(ds, name, moved(getattr(src, name)))
for item, old in zip(ds.DirectoryRecordSequence, src.DirectoryRecordSequence):
    for name in RECORD:
        setattr(item, name, moved(getattr(old, name)))
ds.save_as(out)
PY

check() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
import pydicom
ds = pydicom.dcmread(sys.argv[1])
records = {item.seq_item_tell: item for item in ds.DirectoryRecordSequence}
stale = [(where, value) for where, value in
         [("first", ds.OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity),
          ("last", ds.OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity)] +
         [("next of %d" % n, item.OffsetOfTheNextDirectoryRecord) for n, item in enumerate(ds.DirectoryRecordSequence)] +
         [("lower of %d" % n, item.OffsetOfReferencedLowerLevelDirectoryEntity) for n, item in enumerate(ds.DirectoryRecordSequence)]
         if value and value not in records]
print("%s: %d records, %d stale offsets %s" % (sys.argv[1].rsplit("/", 1)[-1], len(records), len(stale), stale[:3]))
sys.exit(1 if stale or not records else 0)
PY
}
check "$work/in.dcm"
"$BIN_DIR/dcm_tool" resave "$work/in.dcm" "$work/out.dcm"
check "$work/out.dcm"
# The records are the same ones, in the same order, with the same values.
/usr/bin/python3 - "$work/in.dcm" "$work/out.dcm" <<'PY'
import sys
import pydicom
a, b = (pydicom.dcmread(p) for p in sys.argv[1:3])
ta = [(i.DirectoryRecordType, i.get("ReferencedFileID")) for i in a.DirectoryRecordSequence]
tb = [(i.DirectoryRecordType, i.get("ReferencedFileID")) for i in b.DirectoryRecordSequence]
sys.exit(0 if ta == tb else 1)
PY
