#!/usr/bin/env bash
# Values of odd length, as some devices send them (a name, a UID, a 9-byte OB value, a value in a
# sequence item, an encapsulated fragment): our reader takes the file whole and our save writes
# every value padded to even, as dcmdump and pydicom read both files: the same values (the pad
# aside) and no odd length left in the output.
set -euo pipefail
command -v dcmdump >/dev/null || { echo "SKIP: dcmdump missing"; exit 77; }
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]

def element(group, elem, vr, value, length=None):
    length = len(value) if length is None else length
    if vr in (b"OB", b"OW", b"SQ", b"UN", b"UT"):
        return struct.pack("<HH2sHI", group, elem, vr, 0, length) + value
    return struct.pack("<HH2sH", group, elem, vr, length) + value

def item(body, length=None):
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(body) if length is None else length) + body

def meta(syntax):
    sop = b"1.2.840.10008.5.1.4.1.1.7\0"
    uid = b"1.2.3.4.5.6.7.8\0"
    ts = syntax + (b"\0" if len(syntax) % 2 else b"")
    group = (element(2, 1, b"OB", b"\0\1") + element(2, 2, b"UI", sop) + element(2, 3, b"UI", uid) +
             element(2, 0x10, b"UI", ts))
    return b"\0" * 128 + b"DICM" + element(2, 0, b"UL", struct.pack("<I", len(group))) + group

body = (element(0x0008, 0x0016, b"UI", b"1.2.840.10008.5.1.4.1.1.7\0") +
        element(0x0008, 0x0018, b"UI", b"1.2.3.4.5.6.7") +
        element(0x0008, 0x1140, b"SQ", item(element(0x0008, 0x1155, b"UI", b"1.2.345"))) +
        element(0x0010, 0x0010, b"PN", b"Smith") +
        element(0x0010, 0x0020, b"LO", b"ID1"))
native = body + element(0x7FE0, 0x0010, b"OB", b"123456789")
fragments = (body + element(0x7FE0, 0x0010, b"OB", b"", 0xFFFFFFFF) + item(b"") + item(b"\xFF\xD8\xFF\xD9\x00") +
             struct.pack("<HHI", 0xFFFE, 0xE0DD, 0))
open(work + "/native.dcm", "wb").write(meta(b"1.2.840.10008.1.2.1") + native)
open(work + "/encapsulated.dcm", "wb").write(meta(b"1.2.840.10008.1.2.4.70") + fragments)
PY

failures=0
for name in native encapsulated; do
  if ! "$BIN_DIR/dcm_tool" resave "$work/$name.dcm" "$work/$name.out.dcm" 2>"$work/err"; then
    echo "FAIL $name: not read: $(cat "$work/err")"; failures=$((failures + 1)); continue
  fi
  if ! dcmdump -q "$work/$name.out.dcm" >"$work/dump" 2>"$work/dd" || [ -s "$work/dd" ]; then
    echo "FAIL $name: dcmdump complains: $(head -c 300 "$work/dd")"; failures=$((failures + 1))
  fi
  # Every value length dcmdump reports ("#  N, VM") is even.
  odd=$(grep -oE '#[[:space:]]+[0-9]+,' "$work/dump" | tr -dc '0-9\n' | awk '$1 % 2 { print }' | head -n 3)
  [ -z "$odd" ] || { echo "FAIL $name: odd lengths left: $odd"; failures=$((failures + 1)); }
  /usr/bin/python3 - "$work/$name.dcm" "$work/$name.out.dcm" <<'PY' || failures=$((failures + 1))
import sys
import pydicom
from pydicom.encaps import generate_pixel_data_frame
a, b = (pydicom.dcmread(p, force=True) for p in sys.argv[1:3])
bad = []

def same(x, y):
    return x == y or (isinstance(x, bytes) and len(x) % 2 and y in (x + b"\0", x + b" "))

def walk(x, y, where):
    for ex in x:
        if ex.tag == 0x7FE00010:
            continue
        ey = y[ex.tag]
        if ex.VR == "SQ":
            for i, (ix, iy) in enumerate(zip(ex.value, ey.value)):
                walk(ix, iy, "%s%s[%d]" % (where, ex.tag, i))
        elif str(ex.value).rstrip("\0 ") != str(ey.value).rstrip("\0 "):
            bad.append("%s%s: %r | %r" % (where, ex.tag, ex.value, ey.value))
walk(a, b, "")
if b.file_meta.TransferSyntaxUID.is_compressed:
    fx = list(generate_pixel_data_frame(a.PixelData))
    fy = list(generate_pixel_data_frame(b.PixelData))
    if not all(same(x, y) for x, y in zip(fx, fy)) or len(fx) != len(fy):
        bad.append("fragments %r | %r" % (fx, fy))
elif not same(a.PixelData, b.PixelData):
    bad.append("pixel data %r | %r" % (a.PixelData, b.PixelData))
print("%s: %s" % (sys.argv[1].rsplit("/", 1)[-1], "; ".join(bad) or "read whole, written even"))
sys.exit(1 if bad else 0)
PY
done
exit $((failures > 0))
