#!/usr/bin/env bash
# Command 114 over 300 uncompressed 512 x 512 x 16-bit CT slices (each loaded, analysed, fixed up
# and stored as lossless JPEG) against dcmcjpeg +e1 over the same files (one run per file), the
# work that dominates both. Usage: bench/folder_analysis_bench.sh [build dir] [files]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-300}
[ -x "$build/bin/folder_analysis_bench" ] || { echo "missing $build/bin/folder_analysis_bench (configure with -DBUILD_BENCH=ON)"; exit 1; }
command -v dcmcjpeg >/dev/null || { echo "dcmcjpeg (DCMTK) is needed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/module" "$work/peer_out"
/usr/bin/python3 - "$work/in" "$count" <<'PY'
import sys
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
out, count = sys.argv[1], int(sys.argv[2])
y, x = np.mgrid[0:512, 0:512]
rng = np.random.default_rng(7)
for k in range(count):
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    ds.SOPInstanceUID = "1.2.826.0.1.3680043.8.498.90.%d" % (k + 1)
    ds.StudyInstanceUID = "1.2.826.0.1.3680043.8.498.90"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.90.0"
    ds.Modality, ds.Manufacturer = "CT", "KORVAL"
    ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
    ds.PatientName, ds.PatientID, ds.AccessionNumber = "Bench^CT", "B1", "ACC12345"
    ds.StudyDate, ds.StudyTime = "20240102", "030405"
    ds.InstanceNumber = k + 1
    ds.SliceThickness, ds.PixelSpacing = "0.2", ["0.2", "0.2"]
    ds.Rows = ds.Columns = 512
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    image = 1000 + 800 * np.sin((x + 3 * k) / 40.0) * np.cos(y / 55.0) + rng.normal(0, 30, (512, 512))
    ds.PixelData = np.clip(image, 0, 4095).astype(np.uint16).tobytes()
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID = ds.SOPClassUID, ds.SOPInstanceUID
    meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    ds.file_meta, ds.is_little_endian, ds.is_implicit_VR = meta, True, False
    ds.save_as("%s/%04d.dcm" % (out, k), write_like_original=False)
PY
ours_ms=$(FOLDER_BENCH_FILES="$work/in" FOLDER_BENCH_MODULE="$work/module" "$build/bin/folder_analysis_bench" --benchmark_format=csv 2>/dev/null |
  awk -F, '/FolderAnalysis/ {printf "%d", $3}')
stored=$(ls "$work/module/tempfile/bench/dicom" | wc -l)
[ "$stored" = "$count" ] || { echo "command 114 stored $stored of $count files"; exit 1; }
start=$(date +%s%N)
for f in "$work/in"/*.dcm; do dcmcjpeg +e1 "$f" "$work/peer_out/${f##*/}"; done
peer_ms=$((($(date +%s%N) - start) / 1000000))
printf '%d CT files 512x512x16: command 114 %.2f ms/file, dcmcjpeg +e1 %.2f ms/file, ratio %.2f (goal: at most 1.5)\n' \
  "$count" "$(echo "$ours_ms / $count" | bc -l)" "$(echo "$peer_ms / $count" | bc -l)" "$(echo "$ours_ms / $peer_ms" | bc -l)"
