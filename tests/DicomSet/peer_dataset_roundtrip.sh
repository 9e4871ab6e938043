#!/usr/bin/env bash
# Data-set bodies decoded and re-encoded by us must read back in DCMTK exactly as the input did.
# pydicom's test files with nested sequences (and some encapsulated ones) are first rewritten by
# dcmconv in implicit VR, explicit VR little and big endian, with explicit and undefined sequence
# lengths; our decoder reads each body (after the preamble and the meta group), our encoder writes
# it back, and the file rebuilt from the original meta group and our body must give the same
# dcm2json output. Bodies are also converted between implicit and explicit VR little endian
# (meta group rewritten by pydicom) and compared with dcmconv's own conversion.
set -euo pipefail
py=/usr/bin/python3
tool="$BIN_DIR/dcm_tool"
for t in dcmconv dcm2json; do command -v $t >/dev/null || { echo "SKIP: $t missing"; exit 77; }; done
[ -x "$py" ] && "$py" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
files=$("$py" -c "import pydicom.data, os; print(os.path.dirname(pydicom.data.__file__))")/test_files
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

nested="rtplan.dcm rtstruct.dcm reportsi.dcm test-SR.dcm nested_priv_SQ.dcm priv_SQ.dcm waveform_ecg.dcm
        rtdose.dcm CT_small.dcm MR_small.dcm UN_sequence.dcm"
encapsulated="JPEG2000.dcm MR_small_RLE.dcm SC_rgb_jpeg_dcmtk.dcm emri_small_jpeg_2k_lossless.dcm"
checked=0 failed=0

# dcm2json of a file, without the trailing padding (FFFC,FFFC), which our decoder drops on purpose.
json_of() {
  dcm2json "$1" | "$py" -c "import json, sys; d = json.load(sys.stdin); d.pop('FFFCFFFC', None); print(json.dumps(d, indent=1, sort_keys=True))"
}

# same_encapsulated A B: pydicom reads the same elements and the same pixel fragments from both
# (the basic offset table is not kept by our decoder, so it is not compared).
same_encapsulated() {
  "$py" - "$1" "$2" <<'PY'
import sys
import pydicom
a, b = (pydicom.dcmread(p) for p in sys.argv[1:3])
def fragments(ds):
    # The pixel data after the offset table item: every fragment with its item header.
    data = ds.PixelData
    return data[8 + int.from_bytes(data[4:8], 'little'):]
ok = fragments(a) == fragments(b)
for ds in (a, b):
    del ds.PixelData
    if (0xFFFC, 0xFFFC) in ds:
        del ds[0xFFFC, 0xFFFC]
ok = ok and a == b
sys.exit(0 if ok else 1)
PY
}

# roundtrip IN LABEL [encapsulated]: our body of IN behind IN's own meta group must dump as IN
# does.
roundtrip() {
  local in=$1 label=$2 encapsulated=${3:-}
  local start
  if ! start=$("$tool" body-recode "$in" "$work/body" | cut -f1); then
    echo "FAIL $label: decoding or encoding failed"; failed=$((failed + 1)); return
  fi
  { head -c "$start" "$in"; cat "$work/body"; } > "$work/ours.dcm"
  checked=$((checked + 1))
  if [ -n "$encapsulated" ]; then
    same_encapsulated "$in" "$work/ours.dcm" || { echo "FAIL $label: pydicom reads a different data set"; failed=$((failed + 1)); }
    return
  fi
  json_of "$in" > "$work/theirs.json"
  if ! json_of "$work/ours.dcm" > "$work/ours.json" || ! cmp -s "$work/theirs.json" "$work/ours.json"; then
    echo "FAIL $label: dcm2json differs"; diff "$work/theirs.json" "$work/ours.json" | head -20 || true
    failed=$((failed + 1))
  fi
}

for f in $nested; do
  for opts in "+ti" "+te" "+tb" "+te +e" "+te -e" "+ti -e" "+tb -e"; do
    dcmconv $opts "$files/$f" "$work/in.dcm"
    roundtrip "$work/in.dcm" "$f ($opts)"
  done
done
for f in $encapsulated; do
  [ -f "$files/$f" ] || continue
  for opts in "+e" "-e"; do
    dcmconv $opts "$files/$f" "$work/in.dcm"
    roundtrip "$work/in.dcm" "$f ($opts)" encapsulated
  done
done

# convert IN UID REFERENCE: our body of IN in syntax UID, behind a meta group naming UID, must
# dump as REFERENCE (dcmconv's conversion of the same file) does.
convert() {
  local in=$1 uid=$2 reference=$3 label=$4
  if ! "$tool" body-recode "$in" "$work/body" "$uid" >/dev/null; then
    echo "FAIL $label: decoding or encoding failed"; failed=$((failed + 1)); return
  fi
  "$py" - "$in" "$uid" "$work/body" "$work/ours.dcm" <<'PY'
import sys
import pydicom
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_file_meta_info
src, uid, body, out = sys.argv[1:]
meta = pydicom.dcmread(src, stop_before_pixels=True).file_meta
meta.TransferSyntaxUID = uid
buf = DicomBytesIO()
buf.is_little_endian, buf.is_implicit_VR = True, False
write_file_meta_info(buf, meta)
open(out, 'wb').write(b'\0' * 128 + b'DICM' + buf.getvalue() + open(body, 'rb').read())
PY
  json_of "$reference" > "$work/theirs.json"
  if ! json_of "$work/ours.dcm" > "$work/ours.json" || ! cmp -s "$work/theirs.json" "$work/ours.json"; then
    echo "FAIL $label: dcm2json differs"; diff "$work/theirs.json" "$work/ours.json" | head -20 || true
    failed=$((failed + 1))
  fi
  checked=$((checked + 1))
}

# Files whose private or multi-VR elements take their VR from the dictionary in implicit VR (and
# so differ from DCMTK's dictionary) are converted one way only.
for f in $nested; do
  dcmconv +ti "$files/$f" "$work/ti.dcm"
  dcmconv +te "$files/$f" "$work/te.dcm"
  dcmconv +te "$work/ti.dcm" "$work/ti_te.dcm"
  case $f in priv_SQ.dcm|waveform_ecg.dcm|CT_small.dcm|MR_small.dcm|UN_sequence.dcm) ;;
    *) convert "$work/ti.dcm" 1.2.840.10008.1.2.1 "$work/ti_te.dcm" "$f (implicit to explicit)" ;;
  esac
  convert "$work/te.dcm" 1.2.840.10008.1.2 "$work/ti.dcm" "$f (explicit to implicit)"
done

echo "$checked bodies checked, $failed failed"
[ "$failed" -eq 0 ]
