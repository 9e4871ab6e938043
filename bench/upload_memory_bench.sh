#!/usr/bin/env bash
# Peak resident memory of the five upload workers while they put a CBCT-sized study into s3rver:
# one 500 MB multi-frame object already JPEG lossless (500 frames, stored as it is) and a CT of 300
# uncompressed 512x512 slices (recompressed by the workers), both written with pydicom, as one job;
# then a series of five 100 MB multi-frames, one for each worker at once. Runs upload_workers_bench
# under /usr/bin/time for the CT alone, the study and the series, and prints the peaks against the
# largest object (goal: at most 1.5 times the largest object plus the fixed amount the CT alone
# takes).
# Usage: bench/upload_memory_bench.sh [BIN_DIR] (default build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
source "$root/tests/peers/s3rver.sh"
work=$(mktemp -d)
trap 'rc=$?; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
mkdir -p "$work/ct" "$work/mf" "$work/series"
/usr/bin/python3 - "$work" <<'PY'
import os, sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import ExplicitVRLittleEndian, JPEGLosslessSV1, generate_uid
out, study = sys.argv[1], generate_uid()

def multi_frame(path, frames):
    # The workers never decode it, so its frames are opaque JPEG-sized fragments.
    ds = dataset("1.2.840.10008.5.1.4.1.1.13.1.1", JPEGLosslessSV1)
    ds.Modality, ds.Rows, ds.Columns, ds.NumberOfFrames = "CT", 1024, 1024, frames
    ds.PixelData = encapsulate([os.urandom(1 << 20) for _ in range(frames)])
    ds["PixelData"].VR, ds["PixelData"].is_undefined_length = "OB", True
    ds.save_as(path, write_like_original=False)

def dataset(sop_class, syntax):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID = sop_class, generate_uid()
    meta.TransferSyntaxUID = syntax
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, generate_uid()
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    return ds

multi_frame(f"{out}/mf/volume.dcm", 500)
for n in range(5):
    multi_frame(f"{out}/series/{n}.dcm", 100)

y, x = np.mgrid[0:512, 0:512]
rng = np.random.default_rng(1)
series = generate_uid()
for n in range(300):
    ds = dataset("1.2.840.10008.5.1.4.1.1.2", ExplicitVRLittleEndian)
    ds.SeriesInstanceUID, ds.Modality, ds.Rows, ds.Columns = series, "CT", 512, 512
    body = 1000 + 800 * np.exp(-(((x - 256) ** 2 + (y - 256 - n % 40) ** 2) / 20000.0))
    ds.PixelData = (body + rng.normal(0, 20, body.shape)).clip(0, 65535).astype("<u2").tobytes()
    ds.save_as(f"{out}/ct/{n:03d}.dcm", write_like_original=False)
PY
s3rver_start "$work/s3"

# Peak RSS in MB of one upload of the files given.
peak() {
  /usr/bin/time -f '%M' -o "$work/rss" "$bin/upload_workers_bench" "$@" > /dev/null
  echo $(( $(cat "$work/rss") / 1024 ))
}
ct=$(peak "$work"/ct/*.dcm)
study=$(peak "$work"/mf/volume.dcm "$work"/ct/*.dcm)
series=$(peak "$work"/series/*.dcm)
largest=$(( $(stat -c %s "$work/mf/volume.dcm") / 1048576 ))
each=$(( $(stat -c %s "$work/series/0.dcm") / 1048576 ))
printf 'peak RSS, CT alone (300 slices): %d MB\n' "$ct"
printf 'peak RSS, %d MB multi-frame + CT: %d MB (%.2f x the largest object; %.2f x after the CT-alone peak)\n' \
  "$largest" "$study" "$(echo "$study / $largest" | bc -l)" "$(echo "($study - $ct) / $largest" | bc -l)"
printf 'peak RSS, 5 x %d MB multi-frames: %d MB (%.2f x the largest object)\n' \
  "$each" "$series" "$(echo "$series / $each" | bc -l)"
