#!/usr/bin/env bash
# An Enhanced CT volume (400 frames of 512 x 512 x 16 bits by default) cut into lossless slice
# files by the upload thread's volume builder (import_tool split, one process) against the same
# frames split beforehand with pydicom and run through dcmcjpeg +e1 one by one. Prints wall time
# and peak RSS of both, their time ratio and our RSS above the source's size.
# Usage: bench/series_builders_bench.sh [build dir] [frames]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
frames=${2:-400}
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build/bin/import_tool" ] || { echo "missing $build/bin/import_tool"; exit 1; }
command -v dcmcjpeg >/dev/null || { echo "dcmcjpeg (DCMTK) is needed"; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/peer_in" "$work/peer_out"
/usr/bin/python3 "$here/../tests/DeviceMonitor/volume_sources.py" make enhanced "$work/volume.dcm" "$frames" 512 512
/usr/bin/python3 - "$work/volume.dcm" "$work/peer_in" <<'PY'
import sys
import pydicom
src, out = pydicom.dcmread(sys.argv[1]), sys.argv[2]
n, size = int(src.NumberOfFrames), src.Rows * src.Columns * 2
data = src.PixelData
del src.PerFrameFunctionalGroupsSequence
for k in range(n):
    src.NumberOfFrames = 1
    src.InstanceNumber = k
    src.PixelData = data[k * size:(k + 1) * size]
    src.save_as(f"{out}/{k:04d}.dcm", write_like_original=False)
PY
source_kb=$(($(stat -c %s "$work/volume.dcm") / 1024))

/usr/bin/time -f "%e %M" -o "$work/ours.time" "$build/bin/import_tool" split "$work/volume.dcm" "$work/ours" >/dev/null 2>&1
[ "$(ls "$work/ours" | wc -l)" = "$frames" ] || { echo "the builder did not write $frames files"; exit 1; }
read -r ours_s ours_kb <"$work/ours.time"

peer_kb=0
start=$(date +%s%N)
for f in "$work/peer_in"/*.dcm; do
  /usr/bin/time -f "%M" -o "$work/peer.time" dcmcjpeg +e1 "$f" "$work/peer_out/${f##*/}"
  kb=$(cat "$work/peer.time")
  [ "$kb" -gt "$peer_kb" ] && peer_kb=$kb
done
peer_s=$(echo "($(date +%s%N) - $start) / 1000000000" | bc -l)

printf '%d frames 512x512x16 (source %d MB) to lossless slices:\n' "$frames" $((source_kb / 1024))
printf '  ours (import_tool split)      %.2f s, peak RSS %d MB\n' "$ours_s" $((ours_kb / 1024))
printf '  dcmcjpeg +e1 per frame file   %.2f s, peak RSS %d MB (largest run)\n' "$peer_s" $((peer_kb / 1024))
printf '  time ratio (ours/peer) %.2f (goal: at most 1.3); our RSS above the source %d MB (goal: at most 32)\n' \
  "$(echo "$ours_s / $peer_s" | bc -l)" $(((ours_kb - source_kb) / 1024))
