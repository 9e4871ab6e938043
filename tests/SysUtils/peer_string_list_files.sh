#!/usr/bin/env bash
# String list files against iconv: what we save iconv reads back as the same lines, and what
# iconv writes (UTF-16LE with a byte-order mark, GB18030) we load as the same lines.
set -euo pipefail
su="$BIN_DIR/su_tool"
command -v iconv >/dev/null || { echo "SKIP: iconv missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # name, expected file, actual file
  if ! cmp -s "$2" "$3"; then echo "MISMATCH: $1"; fail=1; fi
}

# The exact bytes of a two-line list.
printf 'a\nb' | "$su" lines save "$work/ab.txt"
printf '\xff\xfea\x00\r\x00\n\x00b\x00\r\x00\n\x00' > "$work/ab.exp"
check "bytes of a,b" "$work/ab.exp" "$work/ab.txt"

/usr/bin/python3 - "$work" <<'PY'
import random, sys, os
random.seed(4321)
out = sys.argv[1]
ranges = [(0x21, 0x7E), (0x4E00, 0x9FA5), (0x4E00, 0x9FA5), (0x3000, 0x303F), (0x20000, 0x2A6DF)]
for n in range(6):
    lines = []
    for _ in range(random.randint(1, 30)):
        line = "".join(chr(random.randint(*random.choice(ranges))) for _ in range(random.randint(1, 60)))
        lines.append(line)
    # Lines as the list keeps them: non-empty, no trailing blank on the last one.
    open(os.path.join(out, f"t{n}.utf8"), "wb").write(("\n".join(lines) + "\n").encode("utf-8"))
PY

for f in "$work"/t*.utf8; do
  name=$(basename "$f" .utf8)
  # Saved by us, read by iconv: byte-order mark then CR LF after every line.
  "$su" lines save "$work/$name.list" < "$f"
  iconv -f UTF-16LE -t UTF-8 "$work/$name.list" > "$work/$name.back"
  { printf '\xef\xbb\xbf'; sed 's/$/\r/' "$f"; } > "$work/$name.exp"
  check "saved list read by iconv $name" "$work/$name.exp" "$work/$name.back"
  # Written by iconv, loaded by us: UTF-16LE with a byte-order mark, and GB18030 without one.
  { printf '\xff\xfe'; sed 's/$/\r/' "$f" | iconv -f UTF-8 -t UTF-16LE; } > "$work/$name.u16"
  "$su" lines load "$work/$name.u16" > "$work/$name.l16"
  check "UTF-16LE file loaded $name" "$f" "$work/$name.l16"
  iconv -f UTF-8 -t GB18030 "$f" > "$work/$name.gb"
  "$su" lines load "$work/$name.gb" > "$work/$name.lgb"
  check "GB18030 file loaded $name" "$f" "$work/$name.lgb"
  "$su" lines loada "$work/$name.gb" > "$work/$name.lagb"
  check "GB18030 file loaded narrow $name" "$work/$name.gb" "$work/$name.lagb"
done

[ $fail -eq 0 ] && echo "string list files agree with iconv"
exit $fail
