#!/usr/bin/env bash
# 100 panoramic JPEGs of 3000 x 1500 to DICOM: the PointNix converter (decode, grey, scale to
# 2716 x 1358, JPEG quality 70, DICOM file) against Pillow (decode, grey, the same scale, quality
# 70) followed by img2dcm, per image. Usage: bench/pano_convert_bench.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/pano_convert_bench" ] || { echo "missing $build/bin/pano_convert_bench (configure with benchmarks on)"; exit 1; }
command -v img2dcm >/dev/null || { echo "img2dcm (DCMTK) is needed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/export" "$work/shared" "$work/lib" "$work/peer"
cp "$build/bin/Faldmere" "$work/lib/Faldmere"
/usr/bin/python3 - "$work/export" <<'PY'
import sys
import numpy as np
from PIL import Image
out = sys.argv[1]
y, x = np.mgrid[0:1500, 0:3000].astype(np.float64)
rng = np.random.default_rng(1)
entries = []
for i in range(100):
    g = 128 + 90 * np.sin((x + 7 * i) / 41.0) * np.cos(y / 29.0) + rng.normal(0, 6, (1500, 3000))
    Image.fromarray(np.clip(g, 0, 255).astype(np.uint8)).convert("RGB").save(f"{out}/pano{i:03d}.jpg", quality=90)
    open(f"{out}/pano{i:03d}.cix", "w").write('<Ruler><Resolution PixelSizeX="0.1" PixelSizeY="0.1"/></Ruler>')
    entries.append(f'<Image FileName="pano{i:03d}.jpg"/>')
open(f"{out}/ImageInfo.xml", "w").write('<Info><Patient Name="Bench" Birth="19800101" Sex="M" Chart="7"/><Images><PANO>'
                                        + "".join(entries) + "</PANO><CEPH/></Images></Info>")
PY
ours_ms=$(XDG_RUNTIME_DIR="$work" PANO_BENCH_EXPORT="$work/export" PANO_BENCH_SHARED="$work/shared" PANO_BENCH_LIB="$work/lib" \
  "$build/bin/pano_convert_bench" --benchmark_format=csv 2>/dev/null | awk -F, '/PointNixPanoramas/ {printf "%d", $3}')
[ "$(ls "$work/shared" | wc -l)" = 100 ] || { echo "the converter did not write 100 files"; exit 1; }
start=$(date +%s%N)
/usr/bin/python3 - "$work/export" "$work/peer" <<'PY'
import glob, os, sys
from PIL import Image
src, out = sys.argv[1], sys.argv[2]
for path in sorted(glob.glob(src + "/*.jpg")):
    Image.open(path).convert("L").resize((2716, 1358), Image.BILINEAR).save(out + "/" + os.path.basename(path), quality=70)
PY
for f in "$work/peer"/*.jpg; do img2dcm -q "$f" "${f%.jpg}.dcm"; done
peer_ms=$((($(date +%s%N) - start) / 1000000))
printf '100 panoramas 3000x1500 to DICOM: ours %d ms (%.1f ms/image), Pillow + img2dcm %d ms (%.1f ms/image), ratio %.2f (goal: at most 1)\n' \
  "$ours_ms" "$(echo "$ours_ms / 100" | bc -l)" "$peer_ms" "$(echo "$peer_ms / 100" | bc -l)" "$(echo "$ours_ms / $peer_ms" | bc -l)"
