#!/usr/bin/env bash
# The vendor fix-up pass over a CT series (300 uncompressed objects of 512 x 512 16-bit samples;
# FIXUP_BENCH_FILES overrides the count), one import_tool process per object, against
# dcmcjpeg +e1 (lossless JPEG, the same output syntax) on the same files, in one run. Both sides
# are processes reading and writing files. The ratio is our time over the peer's: the goal is at
# most 1.3.
# Usage: bench/vendor_fixups_bench.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
tool="$build/bin/import_tool"
[ -x "$tool" ] || { echo "missing $tool: build the tree first"; exit 1; }
command -v dcmcjpeg >/dev/null || { echo "missing dcmcjpeg (dcmtk)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=${FIXUP_BENCH_FILES:-300}

/usr/bin/python3 - "$work" "$files" <<'PY'
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
work, files = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(7)
y, x = np.mgrid[0:512, 0:512]
disc = ((x - 256) ** 2 + (y - 256) ** 2 < 230 ** 2)
for f in range(files):
    tissue = 1000 + (x * 3 + y * 2 + f * 5) % 400
    pixels = np.where(disc, tissue + rng.integers(0, 32, (512, 512)), 0).astype("<u2")
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    meta.MediaStorageSOPInstanceUID = f"1.2.826.0.1.3680043.9.7.1.{f + 1}"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = "1.2.826.0.1.3680043.9.7", "1.2.826.0.1.3680043.9.7.1"
    ds.Modality, ds.Manufacturer, ds.PatientID, ds.PatientName = "CT", "Bench Imaging", "B1", "Bench^CT"
    ds.Rows, ds.Columns = 512, 512
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.PixelData = pixels.tobytes()
    ds["PixelData"].VR = "OW"
    ds.save_as(f"{work}/ct{f:04d}.dcm", write_like_original=False)
PY

mkdir -p "$work/ours" "$work/peer"
# Object by object, ours then the peer's, so both see the same load of a shared machine.
ours=0 peer=0
for f in "$work"/ct*.dcm; do
  t0=$(date +%s%N)
  "$tool" fixup "$f" "$work/ours/${f##*/}" --dental-id 123 >/dev/null
  t1=$(date +%s%N)
  dcmcjpeg +e1 "$f" "$work/peer/${f##*/}"
  t2=$(date +%s%N)
  ours=$((ours + t1 - t0)) peer=$((peer + t2 - t1))
done
ours=$(awk "BEGIN { print $ours / 1e9 }") peer=$(awk "BEGIN { print $peer / 1e9 }")
syntax=$(dcmdump -s +P 0002,0010 "$work/ours/ct0000.dcm" | head -1)
awk -v n="$files" -v ours="$ours" -v peer="$peer" 'BEGIN {
  printf "%d CT objects 512x512x16: import_tool fixup %.2f s (%.1f ms each), dcmcjpeg +e1 %.2f s (%.1f ms each)\n",
         n, ours, 1000 * ours / n, peer, 1000 * peer / n
  printf "ratio ours/peer %.2f (goal at most 1.30)\n", ours / peer }'
echo "our output: $syntax"
echo "sizes: ours $(du -sk "$work/ours" | cut -f1) KiB, peer $(du -sk "$work/peer" | cut -f1) KiB"
