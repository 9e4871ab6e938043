#!/usr/bin/env bash
# Native 512 x 512 x 16-bit slices to lossless JPEG files: the upload thread's slice writer over
# the frames of one multi-frame object against dcmcjpeg +e1 over the same frames split beforehand
# into single-frame files (one run per file). Usage: bench/slice_writer_bench.sh [build dir] [frames]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
frames=${2:-100}
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build/bin/slice_writer_bench" ] || { echo "missing $build/bin/slice_writer_bench (configure with benchmarks on)"; exit 1; }
command -v dcmcjpeg >/dev/null || { echo "dcmcjpeg (DCMTK) is needed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/peer_in" "$work/peer_out"
/usr/bin/python3 "$here/../tests/DeviceMonitor/slice_sources.py" make "$work/source.dcm" "$frames" 512 512 1.2.826.0.1.3680043.8.498.77
/usr/bin/python3 - "$work/source.dcm" "$work/peer_in" <<'PY'
import sys
import pydicom
src, out = pydicom.dcmread(sys.argv[1]), sys.argv[2]
n, size = int(src.NumberOfFrames), src.Rows * src.Columns * 2
data = src.PixelData
for k in range(n):
    src.NumberOfFrames = 1
    src.InstanceNumber = k
    src.PixelData = data[k * size:(k + 1) * size]
    src.save_as(f"{out}/{k:04d}.dcm", write_like_original=False)
PY
ours_ms=$(SLICE_BENCH_SOURCE="$work/source.dcm" SLICE_BENCH_OUT="$work/ours" "$build/bin/slice_writer_bench" --benchmark_format=csv 2>/dev/null |
  awk -F, '/SliceWriter/ {printf "%d", $3}')
[ "$(ls "$work/ours" | wc -l)" = "$frames" ] || { echo "the writer did not write $frames files"; exit 1; }
start=$(date +%s%N)
for f in "$work/peer_in"/*.dcm; do dcmcjpeg +e1 "$f" "$work/peer_out/${f##*/}"; done
peer_ms=$((($(date +%s%N) - start) / 1000000))
printf '%d slices 512x512x16: ours %.2f ms/slice, dcmcjpeg +e1 %.2f ms/slice, ratio %.2f (goal: at most 1.3)\n' \
  "$frames" "$(echo "$ours_ms / $frames" | bc -l)" "$(echo "$peer_ms / $frames" | bc -l)" "$(echo "$ours_ms / $peer_ms" | bc -l)"
