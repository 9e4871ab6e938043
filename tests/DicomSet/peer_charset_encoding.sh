#!/usr/bin/env bash
# Names written through our Specific Character Set encoding must read back in pydicom as the
# names we wrote (carets for spaces): GB18030, UTF-8, GB 2312 and Korean behind their ISO 2022
# designations, the Latin, Cyrillic, Greek, Arabic and Hebrew sets, and Japanese (JIS X 0212 too).
set -euo pipefail
py=/usr/bin/python3
tool="$BIN_DIR/dcm_tool"
[ -x "$py" ] && "$py" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$py" - > "$work/cases.tsv" <<'PY'
cases = [
    ('GB18030', 'Wang XiaoDong=王 小东'),
    ('ISO_IR 192', 'Wang XiaoDong=王 小東'),
    ('\\ISO 2022 IR 58', 'Zhang San=张 三'),
    ('\\ISO 2022 IR 149', 'Hong Gildong=洪 吉洞=홍 길동'),
    ('ISO_IR 100', 'Buc Jérôme'),
    ('ISO_IR 144', 'Люкceмбypг'),
    ('ISO_IR 126', 'Διονυσιος'),
    ('ISO_IR 127', 'قباني لنزار'),
    ('ISO_IR 138', 'שרון דבורה'),
    ('\\ISO 2022 IR 87', 'Yamada Tarou=山田 太郎=やまだ たろう'),
    ('\\ISO 2022 IR 87\\ISO 2022 IR 159', 'Yamada Tarou=丂 山田=やまだ たろう'),
    ('GB18030', '李 四\\王 五'),
]
for terms, text in cases:
    print(terms + '\t' + text.encode('utf-8').hex())
PY
"$tool" charset-encode < "$work/cases.tsv" > "$work/ours.txt"

"$py" - "$work/cases.tsv" "$work/ours.txt" <<'PY'
import sys
from pydicom.charset import decode_bytes, convert_encodings
fail = 0
for (line, ours) in zip(open(sys.argv[1]), open(sys.argv[2])):
    terms, text = line.rstrip('\n').split('\t')
    text = bytes.fromhex(text).decode('utf-8')
    encodings = convert_encodings(terms.split('\\'))
    stored = bytes.fromhex(ours.strip())
    values = [decode_bytes(v, encodings, {b'^', b'='}) for v in stored.split(b'\\')]
    theirs = '\\'.join(v.rstrip(' ') for v in values)
    # pydicom 2.3 decodes ISO 2022 IR 58 as plain GB 2312 and leaves the G1 designation in.
    if 'IR 58' in terms:
        theirs = theirs.replace('\x1b$)A', '')
    want = text.replace(' ', '^')
    if theirs != want:
        fail += 1
        print('MISMATCH', repr(terms), 'wrote', stored, 'pydicom reads', repr(theirs), 'expected', repr(want))
print(f'{sum(1 for _ in open(sys.argv[1]))} names checked, {fail} mismatches')
sys.exit(1 if fail else 0)
PY
