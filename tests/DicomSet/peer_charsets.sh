#!/usr/bin/env bash
# Texts of pydicom's own character-set test files, decoded by pydicom and by our Specific Character
# Set conversion from the same stored bytes, must agree. Our decoding gives one text per value:
# carets become spaces, multiple values keep their backslashes and trailing padding and empty
# trailing component groups stay, so pydicom's values are brought to that form before comparing.
set -euo pipefail
py=/usr/bin/python3
tool="$BIN_DIR/dcm_tool"
[ -x "$py" ] && "$py" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
dir=$("$py" -c "import pydicom.data, os; print(os.path.join(os.path.dirname(pydicom.data.__file__), 'charset_files'))")
[ -d "$dir" ] || { echo "SKIP: pydicom charset test files missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per text element: file, tag, the item's (0008,0005), the stored bytes, pydicom's text.
"$py" - "$dir" "$work/cases.tsv" <<'PY'
import os, sys, pydicom
from pydicom.charset import decode_element
src, out = sys.argv[1], sys.argv[2]
rows = []
def walk(ds, charset, name):
    charset = ds.get('SpecificCharacterSet', charset)
    terms = charset if isinstance(charset, (list, pydicom.multival.MultiValue)) else [charset or '']
    for tag in list(ds.keys()):
        raw = ds.get_item(tag).value  # the stored bytes, before pydicom converts them
        elem = ds[tag]
        if elem.VR == 'SQ':
            for item in elem.value:
                walk(item, charset, name)
            continue
        if elem.VR not in ('SH', 'LO', 'PN', 'LT', 'ST'):
            continue
        if not raw:
            continue
        decoded = pydicom.DataElement(elem.tag, elem.VR, raw)
        decode_element(decoded, list(terms))
        values = decoded.value if decoded.VM > 1 else [decoded.value]
        text = '\\'.join(str(v) for v in values)
        rows.append((name, '%08X' % elem.tag, '\\'.join(terms), raw.hex(), text.encode('utf-8').hex()))
for f in sorted(os.listdir(src)):
    if f.endswith('.dcm'):
        ds = pydicom.dcmread(os.path.join(src, f))
        walk(ds, None, f)
with open(out, 'w') as fh:
    for r in rows:
        fh.write('\t'.join(r) + '\n')
PY

cut -f3,4 "$work/cases.tsv" | "$tool" charset-decode > "$work/ours.txt"

"$py" - "$work/cases.tsv" "$work/ours.txt" <<'PY'
import sys
# Differences that follow from the code pages the conversion is specified with: a term outside
# its table (ISO 2022 IR 6) converts with the system code page, which does not read the ISO 2022
# escapes of the Japanese group that follows it.
KNOWN = {
    ('chrJapMultiExplicitIR6.dcm', '00100010'), ('chrJapMultiExplicitIR6.dcm', '00101001'),
    ('chrJapMultiExplicitIR6.dcm', '001021B0'),
}
cases = [l.rstrip('\n').split('\t') for l in open(sys.argv[1])]
ours = [l.strip() for l in open(sys.argv[2])]
assert len(cases) == len(ours), (len(cases), len(ours))
def normal(text):
    # Our value keeps the stored padding and an empty trailing group; pydicom drops both.
    text = text.replace('^', ' ').rstrip(' \0')
    while text.endswith('='):
        text = text[:-1].rstrip(' ')
    return text
fail = known = checked = 0
for (name, tag, terms, raw, theirs), mine in zip(cases, ours):
    theirs = bytes.fromhex(theirs).decode('utf-8')
    mine = None if mine == '-' else bytes.fromhex(mine).decode('utf-8')
    ok = mine is not None and normal(mine) == normal(theirs)
    checked += 1
    if (name, tag) in KNOWN:
        known += 1
        if ok: print('KNOWN DIFFERENCE NOW AGREES:', name, tag)
        else: print('known difference:', name, tag, repr(theirs), repr(mine))
        continue
    if not ok:
        fail += 1
        print('MISMATCH', name, tag, terms, 'pydicom:', repr(theirs), 'ours:', repr(mine))
print(f'{checked} texts compared, {known} known differences, {fail} mismatches')
sys.exit(1 if fail else 0)
PY
