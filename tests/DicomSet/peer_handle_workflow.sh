#!/usr/bin/env bash
# The storing workflow through a data-set handle on a real CT (pydicom's CT_small.dcm): read the
# patient name and study attributes (they must equal pydicom's reading), set a Chinese patient
# name and study description under ISO_IR 192, compress losslessly (JPEG and JPEG 2000), and save
# under a Chinese file name handed over as GB18030 text. The file must appear under its UTF-8 name
# and nothing else in its folder; dcmdump must read it without complaint; pydicom must read the
# new values, the unchanged study attributes and, after decompression by an independent tool
# (dcmdjpeg, gdcmconv), the original pixels.
set -euo pipefail
py=/usr/bin/python3
for t in dcmdump dcmdjpeg gdcmconv; do command -v $t >/dev/null || { echo "SKIP: $t missing"; exit 77; }; done
[ -x "$py" ] && "$py" -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom or numpy missing"; exit 77; }
ct=$("$py" -c "import pydicom.data, os; print(os.path.dirname(pydicom.data.__file__))")/test_files/CT_small.dcm
[ -f "$ct" ] || { echo "SKIP: pydicom's CT_small.dcm missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

# What pydicom reads from the original, in the tool's "get" form (the name's carets read as spaces).
"$py" - "$ct" >"$work/theirs.txt" <<'PY'
import sys
import pydicom
ds = pydicom.dcmread(sys.argv[1])
print("0010,0010\t%s" % str(ds.PatientName).replace("^", " "))
print("0010,0020\t%s" % ds.PatientID)
print("0020,000D\t%s" % ds.StudyInstanceUID)
print("0008,0060\t%s" % ds.Modality)
print("0008,0020\t%s-%s-%s 00:00:00" % (ds.StudyDate[:4], ds.StudyDate[4:6], ds.StudyDate[6:]))
PY

# kind UID QUALITY J2K DECOMPRESSOR: one pass of the workflow.
for pass in "JPEG 1.2.840.10008.1.2.4.70 100 0 dcmdjpeg" "JPEG2000 1.2.840.10008.1.2.4.90 100 1 gdcmconv"; do
  read -r kind uid quality j2k decompressor <<<"$pass"
  dir="$work/$kind"
  mkdir "$dir"
  name="影像_张三_𠮷.dcm"
  if ! "$BIN_DIR/dcm_tool" edit "$ct" "$dir/$name" get 0010,0010 get 0010,0020 get 0020,000D get 0008,0060 get 0008,0020 \
      set 0008,0005 "ISO_IR 192" set 0010,0010 "张三^李四" set 0008,1030 "胸部平扫" \
      compress "$quality" "$j2k" >"$work/got.txt" 2>"$work/err"; then
    fail "$kind: dcm_tool edit: $(cat "$work/err")"; continue
  fi
  # The value layer keeps the pad space of an odd-length text; pydicom drops it.
  sed 's/ *$//' "$work/got.txt" >"$work/ours.txt"
  cmp -s "$work/ours.txt" "$work/theirs.txt" || { fail "$kind: attributes read"; diff "$work/theirs.txt" "$work/ours.txt" || true; }
  listing=$(ls -A "$dir")
  [ "$listing" = "$name" ] || { fail "$kind: folder holds [$listing], not [$name]"; continue; }
  out="$dir/$name"
  if ! dcmdump "$out" >"$work/dump" 2>"$work/dump.err" || [ -s "$work/dump.err" ]; then
    fail "$kind: dcmdump: $(head -c 300 "$work/dump.err")"; continue
  fi
  for want in "PN \[张三\^李四\]" "LO \[胸部平扫\]" "CS \[ISO_IR 192\]" "\(0002,0010\) UI =JPEG"; do
    grep -Eq "$want" "$work/dump" || fail "$kind: dcmdump lacks $want"
  done
  case $decompressor in
    dcmdjpeg) dcmdjpeg "$out" "$work/raw.dcm" ;;
    gdcmconv) gdcmconv --raw "$out" "$work/raw.dcm" ;;
  esac
  "$py" - "$ct" "$out" "$work/raw.dcm" "$uid" <<'PY' || fail "$kind: pydicom"
import sys
import numpy
import pydicom
original, ours, raw, uid = sys.argv[1:]
a, b, r = pydicom.dcmread(original), pydicom.dcmread(ours), pydicom.dcmread(raw)
problems = []
if b.file_meta.TransferSyntaxUID != uid:
    problems.append("syntax %s" % b.file_meta.TransferSyntaxUID)
if str(b.PatientName) != "张三^李四" or b.StudyDescription != "胸部平扫":
    problems.append("new values %r %r" % (str(b.PatientName), b.StudyDescription))
for keyword in ("PatientID", "StudyInstanceUID", "StudyDate", "SeriesInstanceUID", "SOPInstanceUID", "Rows", "Columns",
                "BitsStored", "PixelRepresentation", "RescaleIntercept"):
    if a.get(keyword) != b.get(keyword):
        problems.append("%s %r != %r" % (keyword, a.get(keyword), b.get(keyword)))
if not numpy.array_equal(a.pixel_array, r.pixel_array):
    problems.append("pixels differ after decompression")
if problems:
    print("; ".join(problems))
    sys.exit(1)
PY
done
echo "2 passes, $failed failures"
[ "$failed" -eq 0 ]
