#!/usr/bin/env bash
# Extraction of a 400-entry, 200 MB ZIP (random, hardly compressible content) by the device
# monitor's in-process extractor against `unzip -qo` of the same archive, both writing into a
# fresh folder on the same disk; each side three times. Usage: bench/archive_extract_bench.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/archive_extract_bench" ] || { echo "missing $build/bin/archive_extract_bench (configure with benchmarks on)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/content"
for i in $(seq 1 400); do head -c 524288 /dev/urandom > "$work/content/slice$i.dcm"; done
(cd "$work/content" && zip -q -1 -r "$work/volume.zip" .)
unzip_ms=0
for _ in 1 2 3; do
  rm -rf "$work/unzipped"
  start=$(date +%s%N)
  unzip -qo "$work/volume.zip" -d "$work/unzipped"
  unzip_ms=$((unzip_ms + ($(date +%s%N) - start) / 1000000))
done
unzip_ms=$((unzip_ms / 3))
ours_ms=$(ARCHIVE_BENCH_ZIP="$work/volume.zip" ARCHIVE_BENCH_OUT="$work/ours" "$build/bin/archive_extract_bench" \
  --benchmark_format=csv 2>/dev/null | awk -F, '/ExtractZip/ {printf "%d", $3}')
printf 'extract 400 entries, 200 MB: ours %d ms, unzip -qo %d ms, ratio (ours/unzip) %.2f (goal: at most 1.2)\n' \
  "$ours_ms" "$unzip_ms" "$(echo "$ours_ms / $unzip_ms" | bc -l)"
