#!/usr/bin/env bash
# Five upload workers against curl, both into one s3rver on loopback in one run: 500 CT slices of
# 512x512, 16 bits (written with pydicom) go up as one job, recompressed to JPEG lossless by the
# workers; the same compressed objects, read back, are then PUT by five parallel curl processes
# signing with --aws-sigv4. Prints both times and their ratio (goal: at most 1.5).
# Usage: bench/upload_workers_bench.sh [BIN_DIR] (default build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
source "$root/tests/peers/s3rver.sh"
aws=/usr/bin/aws
work=$(mktemp -d)
trap 'rc=$?; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
mkdir -p "$work/src" "$work/got"
/usr/bin/python3 - "$work/src" <<'PY'
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
out, study, series = sys.argv[1], generate_uid(), generate_uid()
y, x = np.mgrid[0:512, 0:512]
rng = np.random.default_rng(1)
for n in range(500):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.Modality = study, series, "CT"
    ds.Rows = ds.Columns = 512
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    body = 1000 + 800 * np.exp(-(((x - 256) ** 2 + (y - 256 - n % 40) ** 2) / 20000.0))
    ds.PixelData = (body + rng.normal(0, 20, body.shape)).clip(0, 65535).astype("<u2").tobytes()
    ds.save_as(f"{out}/{n:03d}.dcm", write_like_original=False)
PY
s3rver_start "$work/s3"
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 \
  AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_EC2_METADATA_DISABLED=true

ours=$(S3_ENDPOINT=$S3_ENDPOINT "$bin/upload_workers_bench" "$work"/src/*.dcm)
"$aws" --endpoint-url "$S3_ENDPOINT" s3 cp s3://dicom-test/ "$work/got" --recursive --only-show-errors
find "$work/got" -type f -name '*.dcm' | sort > "$work/list"
[ "$(wc -l < "$work/list")" -eq 500 ] || { echo "expected 500 stored objects"; exit 1; }
split -n l/5 "$work/list" "$work/part."
now() { date +%s.%N; }
start=$(now)
pids=()
for part in "$work"/part.*; do
  args=()
  while read -r f; do args+=(-T "$f" "$S3_ENDPOINT/dicom-test/curl/$(basename "$f")"); done < "$part"
  curl -sf --aws-sigv4 'aws:amz:us-east-1:s3' --user S3RVER:S3RVER -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' \
    "${args[@]}" > /dev/null &
  pids+=($!)
done
wait "${pids[@]}"
theirs=$(echo "$(now) - $start" | bc -l)
compressed=$(cat "$work/list" | xargs du -cb | tail -1 | cut -f1)
printf 'upload workers: %.3f s   curl x5: %.3f s   ratio %.2f   (500 objects, %d MB compressed)\n' \
  "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)" $((compressed / 1000000))
