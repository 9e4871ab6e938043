#!/usr/bin/env bash
# Texts of pydicom's own character-set test files, and of values that pydicom writes with ISO 2022
# code extensions, decoded by pydicom and by our Specific Character Set conversion from the same
# stored bytes, must agree. The files that DCMTK can convert (dcmconv +U8) are also compared with
# its UTF-8 result; the Debian build of DCMTK converts through glibc iconv, which has no ISO 2022
# Japanese sets, so those files are left to pydicom. Our decoding gives one text per value:
# carets become spaces, multiple values keep their backslashes and trailing padding and empty
# trailing component groups stay, so the peers' values are brought to that form before comparing.
set -euo pipefail
py=/usr/bin/python3
tool="$BIN_DIR/dcm_tool"
[ -x "$py" ] && "$py" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
dir=$("$py" -c "import pydicom.data, os; print(os.path.join(os.path.dirname(pydicom.data.__file__), 'charset_files'))")
[ -d "$dir" ] || { echo "SKIP: pydicom charset test files missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per text element: case, tag, the item's (0008,0005), the stored bytes, pydicom's text,
# and DCMTK's text ("-" where dcmconv +U8 cannot convert the file or dcmconv is missing).
"$py" - "$dir" "$work" <<'PY'
import os, shutil, subprocess, sys, pydicom
from pydicom.charset import convert_encodings, decode_bytes, decode_element, encode_string
src, work = sys.argv[1], sys.argv[2]
dcmconv = shutil.which('dcmconv')

def walk(ds, charset, rows, raw_values):
    charset = ds.get('SpecificCharacterSet', charset)
    terms = charset if isinstance(charset, (list, pydicom.multival.MultiValue)) else [charset or '']
    for tag in list(ds.keys()):
        raw = ds.get_item(tag).value  # the stored bytes, before pydicom converts them
        elem = ds[tag]
        if elem.VR == 'SQ':
            for item in elem.value:
                walk(item, charset, rows, raw_values)
            continue
        if elem.VR not in ('SH', 'LO', 'PN', 'LT', 'ST') or not raw:
            continue
        if raw_values:
            decoded = pydicom.DataElement(elem.tag, elem.VR, raw)
            decode_element(decoded, list(terms))
        else:  # a file dcmconv wrote in UTF-8
            decoded = elem
        values = decoded.value if decoded.VM > 1 else [decoded.value]
        rows.append(('%08X' % elem.tag, '\\'.join(terms), raw.hex() if raw_values else '',
                     '\\'.join(str(v) for v in values)))

def hexed(text):
    return text.encode('utf-8').hex()

lines = []
for f in sorted(os.listdir(src)):
    if not f.endswith('.dcm'):
        continue
    rows = []
    walk(pydicom.dcmread(os.path.join(src, f)), None, rows, True)
    dcmtk = []
    converted = os.path.join(work, f)
    if dcmconv and subprocess.run([dcmconv, '+U8', os.path.join(src, f), converted],
                                  capture_output=True).returncode == 0:
        walk(pydicom.dcmread(converted), None, dcmtk, False)
    if len(dcmtk) != len(rows):
        dcmtk = None
    for i, (tag, terms, raw, text) in enumerate(rows):
        lines.append((f, tag, terms, raw, hexed(text), hexed(dcmtk[i][3]) if dcmtk else '-'))

# Values pydicom writes itself: names behind an explicit ASCII term, after a Latin group (where
# pydicom leaves JIS X 0208 with ESC - A), with a JIS X 0212 group, and in half-width katakana.
made = [
    (['ISO 2022 IR 6', 'ISO 2022 IR 87'], 'やまだ^たろう'),
    (['ISO_IR 100', 'ISO 2022 IR 87'], 'Jérôme=やまだ^たろう'),
    (['ISO_IR 100', 'ISO 2022 IR 87'], 'やまだ^たろう'),
    (['', 'ISO 2022 IR 87', 'ISO 2022 IR 159'], 'Yamada^Tarou=丂^山田=やまだ^たろう'),
    (['', 'ISO 2022 IR 159'], 'Yamada^Tarou=丂^丄'),
    (['ISO 2022 IR 13', 'ISO 2022 IR 87'], 'ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎'),
    (['ISO 2022 IR 100', 'ISO 2022 IR 144'], 'Jérôme^Люкc'),
]
for n, (terms, text) in enumerate(made):
    encodings = convert_encodings(terms)
    raw = encode_string(text, encodings)
    theirs = decode_bytes(raw, encodings, {ord('^'), ord('=')})
    assert theirs == text, (terms, text, theirs)
    lines.append(('made-%d' % n, '00100010', '\\'.join(terms), raw.hex(), hexed(theirs), '-'))

with open(os.path.join(work, 'cases.tsv'), 'w') as fh:
    for r in lines:
        fh.write('\t'.join(r) + '\n')
PY

cut -f3,4 "$work/cases.tsv" | "$tool" charset-decode > "$work/ours.txt"

"$py" - "$work/cases.tsv" "$work/ours.txt" <<'PY'
import sys
cases = [l.rstrip('\n').split('\t') for l in open(sys.argv[1])]
ours = [l.strip() for l in open(sys.argv[2])]
assert len(cases) == len(ours), (len(cases), len(ours))
def normal(text):
    # Our value keeps the stored padding and an empty trailing group; the peers drop both.
    text = text.replace('^', ' ').rstrip(' \0')
    while text.endswith('='):
        text = text[:-1].rstrip(' ')
    return text
fail = checked = dcmtk_checked = 0
for (name, tag, terms, raw, theirs, dcmtk), mine in zip(cases, ours):
    mine = None if mine == '-' else normal(bytes.fromhex(mine).decode('utf-8'))
    peers = [('pydicom', theirs)] + ([('dcmconv', dcmtk)] if dcmtk != '-' else [])
    for peer, text in peers:
        text = normal(bytes.fromhex(text).decode('utf-8'))
        checked += 1
        dcmtk_checked += peer == 'dcmconv'
        if mine != text:
            fail += 1
            print('MISMATCH', name, tag, repr(terms), peer + ':', repr(text), 'ours:', repr(mine))
print(f'{len(cases)} texts, {checked} comparisons ({dcmtk_checked} with dcmconv +U8), {fail} mismatches')
sys.exit(1 if fail else 0)
PY
