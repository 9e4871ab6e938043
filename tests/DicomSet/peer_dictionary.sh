#!/usr/bin/env bash
# Coverage of our data dictionary: every element the system names, every modality worklist and
# study-root return key, and every element of the image objects the system receives (taken from
# GDCM's tables of the standard's objects and modules) is a row of our table, with DCMTK's VR.
# Then the common reference sequences in an implicit VR file written by pydicom come out of a
# change to explicit VR as sequences with their items, as dcmdump reads them.
set -euo pipefail
dic=$(ls /usr/share/libdcmtk*/dicom.dic 2>/dev/null | head -n1 || true)
part3=/usr/share/gdcm-3.0/XML/Part3.xml
[ -n "$dic" ] || { echo "SKIP: DCMTK's dicom.dic missing"; exit 77; }
[ -f "$part3" ] || { echo "SKIP: GDCM's Part3.xml missing"; exit 77; }
command -v dcmdump >/dev/null || { echo "SKIP: dcmdump missing"; exit 77; }
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BIN_DIR/dcm_tool" dict >"$work/ours"

/usr/bin/python3 - "$dic" "$part3" "$work/ours" "$here/../../DicomSet/tools" <<'PY'
import sys
dic, part3, ours, tools = sys.argv[1:5]
sys.path.insert(0, tools)
import gen_dictionary as gen

dcmtk = gen.read_dcmtk(dic)
required = gen.required_tags(dcmtk, part3)
table = {}
for line in open(ours):
    tag, vr, keyword = line.rstrip("\n").split("\t")
    table[int(tag.replace(",", ""), 16)] = vr
failures = 0
for t in sorted(required):
    peer = dcmtk[t][0]
    peer = gen.PSEUDO_VR.get(peer, peer)
    fixed = gen.FIXED_ROWS.get(t, (None, None))[0]
    if t not in table:
        print("MISSING %08X %s" % (t, dcmtk[t][2])); failures += 1
    elif table[t] not in (peer, fixed):
        print("VR %08X %s: ours %s, DCMTK %s" % (t, dcmtk[t][2], table[t], peer)); failures += 1
print("%d required elements checked, %d failures" % (len(required), failures))
sys.exit(1 if failures or len(required) < 800 else 0)
PY

SEQUENCES="00081110 00081120 00081140 00081032 00081084 00082218 00283010"
/usr/bin/python3 - "$work/in.dcm" $SEQUENCES <<'PY'
import sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ImplicitVRLittleEndian
out, tags = sys.argv[1], [int(t, 16) for t in sys.argv[2:]]
ds = Dataset()
ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
ds.SOPInstanceUID = "1.2.3.4.5"
for n, tag in enumerate(tags):
    item = Dataset()
    item.ReferencedSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    item.ReferencedSOPInstanceUID = "1.2.3.%d" % (n + 1)
    ds.add_new(tag, "SQ", Sequence([item]))
ds.file_meta = FileMetaDataset()
ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
ds.is_little_endian, ds.is_implicit_VR = True, True
ds.save_as(out, write_like_original=False)
PY
"$BIN_DIR/dcm_tool" change-ts "$work/in.dcm" "$work/out.dcm" 1.2.840.10008.1.2.1
dcmdump -q "$work/out.dcm" >"$work/dump"
failures=0
n=0
for t in $SEQUENCES; do
  n=$((n + 1))
  tag="(${t:0:4},${t:4:4})"
  if ! grep -qi "^${tag} SQ" "$work/dump"; then echo "FAIL: $tag is not written as SQ"; failures=$((failures + 1)); fi
  grep -q "\[1.2.3.$n\]" "$work/dump" || { echo "FAIL: the item of $tag is lost"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] || { cat "$work/dump"; exit 1; }
echo "7 reference sequences kept through implicit to explicit VR"
