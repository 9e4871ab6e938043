#!/usr/bin/env bash
# Our code-page conversions and Base64 against iconv and base64 on random texts: Chinese-heavy,
# with supplementary-plane characters, and random binary data. A conversion takes its whole input
# at once, so a few texts of growing length (empty, short, long) meet every range; binary data
# covers each length remainder of Base64's three-byte groups.
set -euo pipefail
su="$BIN_DIR/su_tool"
command -v iconv >/dev/null || { echo "SKIP: iconv missing"; exit 77; }
command -v base64 >/dev/null || { echo "SKIP: base64 missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import random, sys, os
random.seed(1234)
out = sys.argv[1]
ranges = [(0x20, 0x7E), (0x4E00, 0x9FA5), (0x4E00, 0x9FA5), (0x3000, 0x303F), (0xFF01, 0xFF5E),
          (0x00A1, 0x00FF), (0x20000, 0x2A6DF), (0x1F600, 0x1F64F)]
for n, length in enumerate((0, 1, 7, 400, 20000)):
    chars = []
    for _ in range(length):
        lo, hi = random.choice(ranges)
        chars.append(chr(random.randint(lo, hi)))
    text = "".join(chars)
    open(os.path.join(out, f"t{n}.utf8"), "wb").write(text.encode("utf-8"))
    # CP936 lacks the supplementary planes and some symbols: a BMP-only GBK subset for it.
    bmp = "".join(c for c in text if ord(c) < 0x10000 and (ord(c) < 0x80 or 0x4E00 <= ord(c) <= 0x9FA5))
    open(os.path.join(out, f"t{n}.bmp"), "wb").write(bmp.encode("utf-8"))
for n, length in enumerate((0, 1, 2, 3, 4, 5, 3000, 30001)):
    open(os.path.join(out, f"b{n}.bin"), "wb").write(os.urandom(length))
PY

fail=0
check() {  # name, expected file, actual file
  if ! cmp -s "$2" "$3"; then echo "MISMATCH: $1"; fail=1; fi
}
for f in "$work"/t*.utf8; do
  iconv -f UTF-8 -t GB18030 "$f" > "$work/exp.gb"
  "$su" conv 65001 54936 < "$f" > "$work/got.gb"
  check "UTF-8->GB18030 $(basename "$f")" "$work/exp.gb" "$work/got.gb"
  "$su" conv 54936 65001 < "$work/exp.gb" > "$work/back.utf8"
  check "GB18030->UTF-8 $(basename "$f")" "$f" "$work/back.utf8"
  iconv -f UTF-8 -t UTF-16LE "$f" > "$work/exp.u16"
  "$su" conv 54936 1200 < "$work/exp.gb" > "$work/got.u16"
  check "GB18030->UTF-16LE $(basename "$f")" "$work/exp.u16" "$work/got.u16"
  "$su" conv 1200 65001 < "$work/exp.u16" > "$work/back2.utf8"
  check "UTF-16LE->UTF-8 $(basename "$f")" "$f" "$work/back2.utf8"
done
for f in "$work"/t*.bmp; do
  iconv -f UTF-8 -t CP936 "$f" > "$work/exp.936"
  "$su" conv 65001 936 < "$f" > "$work/got.936"
  check "UTF-8->CP936 $(basename "$f")" "$work/exp.936" "$work/got.936"
  "$su" conv 936 65001 < "$work/exp.936" > "$work/back.utf8"
  check "CP936->UTF-8 $(basename "$f")" "$f" "$work/back.utf8"
done

# Invalid input is substituted, not emptied: a stray byte inside Chinese text.
printf '\xd6\xd0\xff\xce\xc4' | "$su" conv 54936 65001 > "$work/bad.utf8"
printf '\xe4\xb8\xad\xef\xbf\xbd\xe6\x96\x87' > "$work/bad.exp"
check "invalid GB18030 substituted" "$work/bad.exp" "$work/bad.utf8"
printf 'a\xc3(b' | "$su" conv 65001 65001 > "$work/bad2.utf8"
printf 'a\xef\xbf\xbd(b' > "$work/bad2.exp"
check "invalid UTF-8 substituted" "$work/bad2.exp" "$work/bad2.utf8"

for f in "$work"/b*.bin; do
  base64 -w0 "$f" > "$work/exp.b64"
  "$su" b64 enc < "$f" > "$work/got.b64"
  check "base64 enc $(basename "$f")" "$work/exp.b64" "$work/got.b64"
  "$su" b64 dec < "$work/exp.b64" > "$work/got.bin"
  check "base64 dec $(basename "$f")" "$f" "$work/got.bin"
done

[ $fail -eq 0 ] && echo "text codecs agree with iconv and base64"
exit $fail
