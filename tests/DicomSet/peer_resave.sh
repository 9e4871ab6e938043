#!/usr/bin/env bash
# Open + save unchanged over every file of pydicom's test data that dcmdump reads: dcm2json of the
# input and of our output agree outside group 0002 (dcm2json stops at encapsulated pixel data, so
# pydicom compares the pixel data bytes or fragments too), an empty numeric element may come
# back as one zero value (the encoder's rule) and data set trailing padding is dropped; pydicom
# reads the output whole and dcmdump reports no error or warning on it. The few files our decoder refuses by its rules must fail cleanly with
# an error text instead.
set -euo pipefail
for tool in dcmdump dcm2json; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
data=$(/usr/bin/python3 -c 'import pydicom.data, os; print(os.path.dirname(pydicom.data.__file__))')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Files dcmdump reads leniently but our decoder refuses, with the reason.
refused="DICOMDIR-nooffset: its last directory record runs past the end of the file
meta_missing_tsyntax.dcm: an implicit body read as explicit: a length runs past the end
ExplVR_BigEndNoMeta.dcm: a bare data set is tried as little endian only (implicit, then explicit)"

# One file: prints a line starting with "FAIL" for each problem, and leaves the paths for the
# pydicom comparison in its own folder.
check_one() {
  local file=$1 name dir reason
  name=$(basename "$file")
  dcmdump -q "$file" >/dev/null 2>&1 || return 0
  dir=$(mktemp -d "$work/f.XXXXXX")
  reason=$(awk -F': ' -v n="$name" '$1 == n { print $2 }' <<<"$refused")
  if [[ -n "$reason" ]]; then
    if "$BIN_DIR/dcm_tool" resave "$file" "$dir/out.dcm" 2>"$dir/err" || [[ -e "$dir/out.dcm" || ! -s "$dir/err" ]]; then
      echo "FAIL expected a read failure with a message: $name ($reason)"
    fi
    return 0
  fi
  if ! "$BIN_DIR/dcm_tool" resave "$file" "$dir/out.dcm" 2>"$dir/err"; then
    echo "FAIL resave: $name: $(head -c 300 "$dir/err")"; return 0
  fi
  dcm2json "$file" >"$dir/in.json" 2>/dev/null || true
  dcm2json "$dir/out.dcm" >"$dir/out.json" 2>/dev/null || true
  printf '%s\t%s\t%s\t%s\n' "$dir/in.json" "$dir/out.json" "$file" "$dir/out.dcm" >"$dir/pair"
  if ! dcmdump -q "$dir/out.dcm" >/dev/null 2>"$dir/dd" || [[ -s "$dir/dd" ]]; then
    echo "FAIL dcmdump complains: $name: $(head -c 300 "$dir/dd")"
  fi
}
export -f check_one
export work refused BIN_DIR

find "$data/test_files" "$data/charset_files" -type f -print0 2>/dev/null |
  xargs -0 -n 1 -P "$(nproc)" bash -c 'check_one "$1"' _ >"$work/report"
cat "$work/report"
failures=$(grep -c '^FAIL' "$work/report" || true)
cat "$work"/f.*/pair >"$work/pairs" 2>/dev/null || true
checked=$(wc -l <"$work/pairs")
/usr/bin/python3 - "$work/pairs" <<'PY' || failures=$((failures + 1))
import json, re, struct, sys, warnings
import pydicom
warnings.simplefilter("ignore")

NUMERIC = {"SS", "US", "UL", "SL", "FL", "FD", "AT"}

def normalise(node):
    # Our encoder writes a numeric element without value as one zero value, on purpose.
    if isinstance(node, dict):
        if node.get("vr") in NUMERIC and "Value" not in node:
            node["Value"] = [0]
        for v in node.values():
            normalise(v)
    elif isinstance(node, list):
        for v in node:
            normalise(v)
    return node

def load(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    # dcm2json leaves a dangling comma where it gives up on encapsulated pixel data.
    text = re.sub(r",\s*}\s*$", "}", text)
    # Data set trailing padding is dropped by the decoder.
    return normalise({k: v for k, v in json.loads(text).items() if not k.startswith("0002") and k != "FFFCFFFC"})

def fragments(data):
    # The items of encapsulated pixel data after the basic offset table, which is not kept.
    out, pos = [], 0
    while pos + 8 <= len(data):
        group, element, length = struct.unpack_from("<HHI", data, pos)
        pos += 8
        if (group, element) != (0xFFFE, 0xE000):
            break
        out.append(data[pos:pos + length])
        pos += length
    return out[1:]

def same_elements(x, y, where):
    # pydicom's view of both data sets, element by element, with the same two allowances.
    tags = sorted(t for t in set(x.keys()) | set(y.keys()) if t.group != 0x0002 and t != 0xFFFCFFFC and t != 0x7FE00010)
    for t in tags:
        if t not in x or t not in y:
            print("  %s: %s only on one side" % (where, t)); return False
        ex, ey = x[t], y[t]
        if ex.VR == "SQ":
            if len(ex.value) != len(ey.value):
                print("  %s: %s item count" % (where, t)); return False
            for i, (ix, iy) in enumerate(zip(ex.value, ey.value)):
                if not same_elements(ix, iy, "%s%s[%d]" % (where, t, i)):
                    return False
            continue
        vx, vy = ex.value, ey.value
        if ex.VR in NUMERIC and vx in (None, b"", [], ""):
            vx = vy if vy == 0 else vx
        if isinstance(vx, bytes) and len(vx) % 2 and vy in (vx + b"\0", vx + b" "):
            vy = vx  # an odd-length value comes back padded to even
        if vx != vy:
            print("  %s: %s %r | %r" % (where, t, str(vx)[:80], str(vy)[:80])); return False
    return True

def check(in_json, out_json, in_file, out_file):
    try:
        a, b = load(in_json), load(out_json)
    except ValueError:
        a = b = None  # dcm2json cannot convert this file's character set: pydicom alone compares
    if a != b:
        for k in sorted(set(a) | set(b)):
            if a.get(k) != b.get(k):
                print("  json differs at", k, str(a.get(k))[:120], "|", str(b.get(k))[:120])
                break
        return False
    src = pydicom.dcmread(in_file, force=True)
    dst = pydicom.dcmread(out_file)
    dst.walk(lambda ds, elem: elem.value)
    if not same_elements(src, dst, ""):
        return False
    if dst.file_meta.TransferSyntaxUID != src.file_meta.get("TransferSyntaxUID", dst.file_meta.TransferSyntaxUID):
        print("  transfer syntax changed"); return False
    if "PixelData" in src:
        same = src.PixelData == dst.PixelData
        if not same and dst.file_meta.TransferSyntaxUID.is_compressed:
            same = fragments(src.PixelData) == fragments(dst.PixelData)
        if not same:
            print("  pixel data differs"); return False
    return True

bad = 0
for line in open(sys.argv[1]):
    paths = line.rstrip("\n").split("\t")
    if not check(*paths):
        print("DIFFERS:", paths[2]); bad += 1
sys.exit(1 if bad else 0)
PY
echo "$checked files saved unchanged, $failures failures"
[[ $checked -gt 50 && $failures -eq 0 ]]
