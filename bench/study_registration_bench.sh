#!/usr/bin/env bash
# The final registration of a 200-file DX study (DBSave with progress 100: every file read and
# parsed, one enciphered request to the fake work server on loopback) against dcmdump -q reading
# the same 200 files, in one run. Files of 512x512 pixels, 16 bits, written with pydicom. Prints
# both times and their ratio (ours / dcmdump; the request to the fake is in our time).
# Usage: bench/study_registration_bench.sh [BIN_DIR] (default build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
source "$root/tests/peers/work_fake.sh"
work=$(mktemp -d)
trap 'rc=$?; work_fake_stop; rm -rf "$work"; exit $rc' EXIT
/usr/bin/python3 "$root/tests/Strandel/registration_files.py" "$work/files" 200 512
work_fake_start "$work"
files=$(ls "$work"/files/dx/*.dcm | sort -V)
runs=5
ours=$(REPEAT=$runs "$bin/study_registration_bench" $files)
now() { date +%s.%N; }
start=$(now)
for _ in $(seq $runs); do dcmdump -q $files > /dev/null; done
theirs=$(echo "($(now) - $start) / $runs" | bc -l)
printf 'DBSave(100): %.4f s   dcmdump -q: %.4f s   ratio %.2f   (200 files of %d kB)\n' \
  "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)" $(( $(stat -c %s "$work/files/dx/1.dcm") / 1000 ))
