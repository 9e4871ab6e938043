#!/usr/bin/env bash
# ISO 2022 IR 87 decoding rate of ours (import_tool iso2022-bench) and of Python's iso2022_jp
# codec on the same 8 MB Japanese text, in one run, with their ratio; both count input megabytes
# per second and decode from bytes already in memory. Usage: bench/iso2022_bench.sh [build dir]
set -euo pipefail
build=${1:-build}
tool="$build/bin/import_tool"
[ -x "$tool" ] || { echo "missing $tool: build the tree first"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text="$work/names.jis"

# Names as Japanese DICOM objects carry them: kanji and kana runs between ASCII separators.
/usr/bin/python3 - "$text" <<'PY'
import random, sys
random.seed(87)
jis = []
for row in range(0x21, 0x75):
    for cell in range(0x21, 0x7F):
        try:
            jis.append((b"\x1b$B" + bytes([row, cell]) + b"\x1b(B").decode("iso2022_jp"))
        except UnicodeDecodeError:
            pass
parts, size = [], 0
while size < 8 * 1000 * 1000:
    name = "Yamada^Tarou=" + "".join(random.choice(jis) for _ in range(random.randint(2, 6))) + "^" + \
        "".join(random.choice(jis) for _ in range(random.randint(2, 6))) + "\r\n"
    parts.append(name.encode("iso2022_jp"))
    size += len(parts[-1])
open(sys.argv[1], "wb").write(b"".join(parts))
PY

ours=$("$tool" iso2022-bench "$text" 3)

/usr/bin/python3 - "$text" "$ours" <<'PY'
import sys, time
raw = open(sys.argv[1], "rb").read()
ours = dict(line.split() for line in sys.argv[2].splitlines())
decoded = raw.decode("iso2022_jp")
if int(ours["units"]) != len(decoded.encode("utf-16-le")) // 2:
    sys.exit("decoded lengths differ: ours %s, python %d" % (ours["units"], len(decoded)))
rounds, start = 0, time.perf_counter()
while True:
    raw.decode("iso2022_jp")
    rounds += 1
    elapsed = time.perf_counter() - start
    if elapsed >= 3:
        break
theirs = len(raw) * rounds / elapsed / 1e6
mine = float(ours["MB/s"])
print("input %.1f MB" % (len(raw) / 1e6))
print("ours   %8.1f MB/s" % mine)
print("python %8.1f MB/s (iso2022_jp)" % theirs)
print("ratio  %8.2f x" % (mine / theirs))
PY
