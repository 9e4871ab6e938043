#!/usr/bin/env bash
# Every standard row of our data dictionary against DCMTK's data dictionary (dicom.dic): the VR
# agrees, except on the rows where our table fixes one VR among several the registry allows (those
# are checked against the fixed choice instead). Group lengths match DCMTK's generic group length.
set -euo pipefail
dic=$(ls /usr/share/libdcmtk*/dicom.dic 2>/dev/null | head -n1 || true)
[ -n "$dic" ] || { echo "SKIP: DCMTK's dicom.dic missing"; exit 77; }
"$BIN_DIR/dcm_tool" dict > "${TMPDIR:-/tmp}/our_dict.$$"
trap 'rm -f "${TMPDIR:-/tmp}/our_dict.$$"' EXIT

/usr/bin/python3 - "$dic" "${TMPDIR:-/tmp}/our_dict.$$" <<'PY'
import re, sys
dic, ours = sys.argv[1], sys.argv[2]

# DCMTK's internal codes for rows that allow several VRs.
PSEUDO = {"xs": {"US", "SS"}, "ox": {"OB", "OW"}, "px": {"OB", "OW"}, "lt": {"US", "SS", "OW"},
          "up": {"UL"}, "na": set()}
# Rows whose VR our table fixes, with the fixed VR.
FIXED = {}
for t in ["00280106", "00280107", "00280108", "00280109", "00280110", "00280111", "00280120",
          "00281101", "00281102", "00281103", "00283002"]:
    FIXED[t] = "US"
for t in ["00281201", "00281202", "00281203", "00281221", "00281222", "00281223", "60003000",
          "7FE00010", "50003000", "5000200C"]:
    FIXED[t] = "OW"
for t in ["54000110", "54000112", "5400100A", "54001010", "FFFCFFFC"]:
    FIXED[t] = "OB"
FIXED["00283006"] = "SS"
FIXED["FFFEE000"] = "SQ"

line_re = re.compile(r"^\(([0-9A-Fa-f]{4})(?:-([ou]-)?([0-9A-Fa-f]{4}))?,([0-9A-Fa-f]{4})\)\t(\S+)\t")
exact, ranges = {}, []
for line in open(dic, encoding="latin-1"):
    m = line_re.match(line)
    if not m:
        continue
    g1, kind, g2, e, vr = m.groups()
    g1, g2, e = g1.upper(), g2.upper() if g2 else None, e.upper()
    if g2 is None:
        exact.setdefault(g1 + e, vr)
    else:
        ranges.append((int(g1, 16), int(g2, 16), kind, int(e, 16), vr))

def dcmtk_vr(tag):
    if tag in exact:
        return exact[tag]
    g, e = int(tag[:4], 16), int(tag[4:], 16)
    for lo, hi, kind, el, vr in ranges:
        step_ok = kind == "u-" or (g - lo) % 2 == (1 if kind == "o-" else 0)
        if lo <= g <= hi and el == e and step_ok:
            return vr
    return None

checked = fixed = failures = 0
for line in open(ours):
    tag, vr, keyword = line.rstrip("\n").split("\t")
    tag = tag.replace(",", "")
    if tag == "FFFFFFFF":
        continue
    if tag.startswith("0011"):
        continue  # the product's private group
    if tag in FIXED:
        fixed += 1
        if vr != FIXED[tag]:
            print("FIXED ROW %s: ours %s, fixed %s" % (tag, vr, FIXED[tag])); failures += 1
        continue
    peer = dcmtk_vr(tag)
    checked += 1
    if peer is None:
        print("NOT IN DCMTK: %s %s %s" % (tag, vr, keyword)); failures += 1
    elif vr != peer and vr not in PSEUDO.get(peer, ()):
        print("VR MISMATCH %s %s: ours %s, DCMTK %s" % (tag, keyword, vr, peer)); failures += 1
print("%d rows agree with DCMTK, %d fixed rows checked, %d failures" % (checked - failures, fixed, failures))
sys.exit(1 if failures or checked < 1400 else 0)
PY
