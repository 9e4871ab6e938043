#!/usr/bin/env bash
# Data-set bodies decoded and re-encoded by us must read back in DCMTK exactly as the input did.
# pydicom's test files with nested sequences (and some encapsulated ones) are first rewritten by
# dcmconv in implicit VR, explicit VR little and big endian, with explicit and undefined sequence
# lengths; our decoder reads each body (after the preamble and the meta group), our encoder writes
# it back, and the file rebuilt from the original meta group and our body must give the same
# dcm2json output. Bodies are also converted between implicit and explicit VR little endian
# (meta group rewritten by pydicom) and compared with dcmconv's own conversion.
# ctest-timeout: 1800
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
failed=0 n=0
manifest="$work/manifest"
: > "$manifest"

# roundtrip IN LABEL [encapsulated]: our body of IN behind IN's own meta group must dump as IN
# does. The files are listed for one comparing process at the end.
roundtrip() {
  local in=$1 label=$2 kind=${3:-json}
  local start
  n=$((n + 1))
  if ! start=$("$tool" body-recode "$in" "$work/$n.body" | cut -f1); then
    echo "FAIL $label: decoding or encoding failed"; failed=$((failed + 1)); return
  fi
  { head -c "$start" "$in"; cat "$work/$n.body"; } > "$work/$n.ours.dcm"
  printf '%s\t%s\t%s\t%s\n' "$kind" "$label" "$in" "$work/$n.ours.dcm" >> "$manifest"
}

# Each syntax with explicit and with undefined sequence lengths; lengths kept as the source has
# them (defined and undefined mixed) once, in implicit VR: keeping them in the explicit syntaxes
# takes the same paths again.
for f in $nested; do
  for opts in "+ti" "+ti -e" "+te +e" "+te -e" "+tb +e" "+tb -e"; do
    n=$((n + 1))
    dcmconv $opts "$files/$f" "$work/$n.in.dcm"
    roundtrip "$work/$n.in.dcm" "$f ($opts)"
  done
done
for f in $encapsulated; do
  [ -f "$files/$f" ] || continue
  for opts in "+e" "-e"; do
    n=$((n + 1))
    dcmconv $opts "$files/$f" "$work/$n.in.dcm"
    roundtrip "$work/$n.in.dcm" "$f ($opts)" encapsulated
  done
done

# convert IN UID REFERENCE LABEL: our body of IN in syntax UID, behind a meta group naming UID,
# must dump as REFERENCE (dcmconv's conversion of the same file) does.
convert() {
  local in=$1 uid=$2 reference=$3 label=$4
  n=$((n + 1))
  if ! "$tool" body-recode "$in" "$work/$n.body" "$uid" >/dev/null; then
    echo "FAIL $label: decoding or encoding failed"; failed=$((failed + 1)); return
  fi
  printf 'convert\t%s\t%s\t%s\t%s\t%s\n' "$label" "$reference" "$work/$n.ours.dcm" "$in" "$uid" >> "$manifest"
}

# Files whose private or multi-VR elements take their VR from the dictionary in implicit VR (and
# so differ from DCMTK's dictionary) are converted one way only.
for f in $nested; do
  n=$((n + 1))
  base=$n
  dcmconv +ti "$files/$f" "$work/$base.ti.dcm"
  dcmconv +te "$files/$f" "$work/$base.te.dcm"
  dcmconv +te "$work/$base.ti.dcm" "$work/$base.ti_te.dcm"
  case $f in priv_SQ.dcm|waveform_ecg.dcm|CT_small.dcm|MR_small.dcm|UN_sequence.dcm) ;;
    *) convert "$work/$base.ti.dcm" 1.2.840.10008.1.2.1 "$work/$base.ti_te.dcm" "$f (implicit to explicit)" ;;
  esac
  convert "$work/$base.te.dcm" 1.2.840.10008.1.2 "$work/$base.ti.dcm" "$f (explicit to implicit)"
done

# One process compares every pair: dcm2json's output of both (without the trailing padding
# (FFFC,FFFC), which our decoder drops on purpose), or for encapsulated pixel data pydicom's
# elements and fragments (the basic offset table is not kept by our decoder, so it is not
# compared). Converted bodies are first put behind a meta group naming their new syntax.
"$py" - "$manifest" "$failed" <<'PY'
import json, subprocess, sys
import pydicom
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_file_meta_info

def dump(path):
    d = json.loads(subprocess.run(["dcm2json", path], check=True, capture_output=True).stdout)
    d.pop("FFFCFFFC", None)
    return d

def fragments(ds):
    # The pixel data after the offset table item: every fragment with its item header.
    data = ds.PixelData
    return data[8 + int.from_bytes(data[4:8], "little"):]

def same_encapsulated(x, y):
    a, b = pydicom.dcmread(x), pydicom.dcmread(y)
    ok = fragments(a) == fragments(b)
    for ds in (a, b):
        del ds.PixelData
        if (0xFFFC, 0xFFFC) in ds:
            del ds[0xFFFC, 0xFFFC]
    return ok and a == b

def with_meta(src, uid, body, out):
    meta = pydicom.dcmread(src, stop_before_pixels=True).file_meta
    meta.TransferSyntaxUID = uid
    buf = DicomBytesIO()
    buf.is_little_endian, buf.is_implicit_VR = True, False
    write_file_meta_info(buf, meta)
    open(out, "wb").write(b"\0" * 128 + b"DICM" + buf.getvalue() + open(body, "rb").read())

checked, failed = 0, int(sys.argv[2])
for line in open(sys.argv[1]):
    kind, label, theirs, ours, *rest = line.rstrip("\n").split("\t")
    checked += 1
    try:
        if kind == "encapsulated":
            ok, why = same_encapsulated(theirs, ours), "pydicom reads a different data set"
        else:
            if kind == "convert":
                src, uid = rest
                with_meta(src, uid, ours[: -len(".ours.dcm")] + ".body", ours)
            ok, why = dump(theirs) == dump(ours), "dcm2json differs"
    except Exception as e:
        ok, why = False, "not readable: %s" % e
    if not ok:
        print("FAIL %s: %s" % (label, why))
        failed += 1
print("%d bodies checked, %d failed" % (checked, failed))
sys.exit(1 if failed else 0)
PY
