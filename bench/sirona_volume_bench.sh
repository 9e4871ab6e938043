#!/usr/bin/env bash
# A Sirona CT volume of 400 slices of 512 x 512 (12 bits in 16) to a lossless JPEG series: the
# converter against dcmcjpeg +e1 over the same slices as uncompressed DICOM files made by pydicom
# (one run per file). The converter's peak RSS is reported for 100 and for 400 slices: it should
# not grow with the slice count. Usage: bench/sirona_volume_bench.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/sirona_volume_bench" ] || { echo "missing $build/bin/sirona_volume_bench (configure with benchmarks on)"; exit 1; }
command -v dcmcjpeg >/dev/null || { echo "dcmcjpeg (DCMTK) is needed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/bin/Faldmere" "$work/Faldmere"
make_volume() {  # folder, slice count
  mkdir -p "$1/VOL"
  printf '<Exams><EXAM><PATIENT externalid="9" lastname="Bench" firstname="Mark"/></EXAM></Exams>' > "$1/EXAM1.xml"
  printf '<C><Type>CT</Type><DateCreated>2020-01-02T03:04:05</DateCreated></C>' > "$1/DataContainer.xml"
  printf '<V><LibParams><TimeStamp>1</TimeStamp><VolSizeX>512</VolSizeX><VolSizeY>512</VolSizeY><VolSizeZ>%d</VolSizeZ><VoxelSizeX>0.2</VoxelSizeX><VoxelSizeY>0.2</VoxelSizeY><VoxelSizeZ>0.2</VoxelSizeZ><CenterX>1</CenterX><CenterY>1</CenterY><CenterZ>40</CenterZ><RescaleSlope>1</RescaleSlope><RescaleIntercept>-1024</RescaleIntercept><BitsStored>12</BitsStored><BitsAllocated>16</BitsAllocated></LibParams></V>' "$2" > "$1/VOL/EXAM1_VOL_7.xml"
  /usr/bin/python3 - "$1/VOL" "$2" <<'PY'
import sys
import numpy as np
folder, count = sys.argv[1], int(sys.argv[2])
y, x = np.mgrid[0:512, 0:512].astype(np.float64)
rng = np.random.default_rng(3)
for i in range(count):
    body = 1800 + 900 * np.exp(-((x - 256) ** 2 + (y - 256) ** 2) / (2 * (120 + i % 40) ** 2))
    noise = rng.normal(0, 20, (512, 512))
    np.clip(body + noise, 0, 4095).astype("<u2").tofile(f"{folder}/slice{i:03d}.dat")
PY
}
run_ours() {  # folder, shared → "ms rss_mb"
  mkdir -p "$2"
  XDG_RUNTIME_DIR="$work" SIRONA_BENCH_EXPORT="$1" SIRONA_BENCH_SHARED="$2" SIRONA_BENCH_LIB="$work" \
    "$build/bin/sirona_volume_bench" --benchmark_format=csv 2>/dev/null |
    awk -F, '/SironaVolume/ {printf "%d %.1f", $3, $NF}'
}
make_volume "$work/v100" 100
make_volume "$work/v400" 400
read -r ms100 rss100 <<<"$(run_ours "$work/v100" "$work/s100")"
read -r ms400 rss400 <<<"$(run_ours "$work/v400" "$work/s400")"
[ "$(ls "$work/s400" | wc -l)" = 400 ] || { echo "the converter did not write 400 files"; exit 1; }
mkdir -p "$work/peer_in" "$work/peer_out"
/usr/bin/python3 - "$work/v400/VOL" "$work/peer_in" <<'PY'
import glob, os, sys
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
src, out = sys.argv[1], sys.argv[2]
for i, path in enumerate(sorted(glob.glob(src + "/*.dat"))):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.Modality, ds.InstanceNumber = "CT", i
    ds.Rows = ds.Columns = 512
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.PixelData = np.fromfile(path, dtype="<u2").tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(f"{out}/{i:03d}.dcm", write_like_original=False)
PY
start=$(date +%s%N)
for f in "$work/peer_in"/*.dcm; do dcmcjpeg +e1 "$f" "$work/peer_out/${f##*/}"; done
peer_ms=$((($(date +%s%N) - start) / 1000000))
printf '400 slices 512x512 to a lossless series: ours %d ms, dcmcjpeg +e1 %d ms, ratio %.2f (goal: at most 1.3)\n' \
  "$ms400" "$peer_ms" "$(echo "$ms400 / $peer_ms" | bc -l)"
printf 'peak RSS: %s MB with 100 slices (%d ms), %s MB with 400 slices\n' "$rss100" "$ms100" "$rss400"
