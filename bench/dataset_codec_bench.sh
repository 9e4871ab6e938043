#!/usr/bin/env bash
# Whole-file compression and decompression of a CT series (200 frames of 512 x 512 16-bit samples;
# DATASET_BENCH_FRAMES overrides the count) with dcm_tool against the peers on the same file, in
# one run: lossless JPEG against dcmcjpeg +e1 / dcmdjpeg, JPEG 2000 against gdcmconv --j2k /
# --raw, and decompression of the peers' JPEG-LS and RLE files against dcmdjpls and dcmdrle. Both
# sides are processes reading and writing files; ratios above 1 mean we are faster. A signed copy
# of the series (Pixel Representation 1) is encoded to JPEG 2000 by both, with the file sizes.
# Usage: bench/dataset_codec_bench.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
tool="$build/bin/dcm_tool"
[ -x "$tool" ] || { echo "missing $tool: build the tree first"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=${DATASET_BENCH_FRAMES:-200}

/usr/bin/python3 - "$work/ct.dcm" "$work/ct_signed.dcm" "$frames" <<'PY'
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
path, signed_path, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = np.random.default_rng(7)
y, x = np.mgrid[0:512, 0:512]
disc = ((x - 256) ** 2 + (y - 256) ** 2 < 230 ** 2)
pixels = np.empty((frames, 512, 512), np.uint16)
for f in range(frames):
    tissue = 1000 + (x * 3 + y * 2 + f * 5) % 400
    pixels[f] = np.where(disc, tissue + rng.integers(0, 32, (512, 512)), 0)
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = meta
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
ds.Modality, ds.PatientName = "CT", "Bench^CT"
ds.Rows, ds.Columns, ds.NumberOfFrames = 512, 512, frames
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
ds.PixelData = pixels.astype("<u2").tobytes()
ds["PixelData"].VR = "OW"
ds.save_as(path, write_like_original=False)
# The same anatomy as signed Hounsfield units: air -1000, tissue around 0.
ds.PixelRepresentation = 1
ds.PixelData = (pixels.astype(np.int32) - 1024).clip(-1000).astype("<i2").tobytes()
ds.save_as(signed_path, write_like_original=False)
PY

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N); awk "BEGIN { print $end - $start }"; }
row() {  # label, our seconds, peer seconds
  awk -v label="$1" -v ours="$2" -v peer="$3" -v mb="$(awk "BEGIN { print $frames * 512 * 512 * 2 / 1048576 }")" \
    'BEGIN { printf "%-32s ours %7.2f MB/s   peer %7.2f MB/s   ratio %5.2f\n", label, mb / ours, mb / peer, peer / ours }'
}

ct="$work/ct.dcm"
dcmcjpeg +e1 "$ct" "$work/peer_jpeg.dcm"
dcmcjpls +el "$ct" "$work/peer_jls.dcm"
dcmcrle "$ct" "$work/peer_rle.dcm"
gdcmconv --j2k -i "$ct" -o "$work/peer_j2k.dcm"

row "encode lossless JPEG" "$(seconds "$tool" compress "$ct" "$work/o.dcm" --ts 1.2.840.10008.1.2.4.70)" \
  "$(seconds dcmcjpeg +e1 "$ct" "$work/p.dcm")"
row "encode JPEG 2000 lossless" "$(seconds "$tool" compress "$ct" "$work/o.dcm" --ts 1.2.840.10008.1.2.4.90)" \
  "$(seconds gdcmconv --j2k -i "$ct" -o "$work/p.dcm")"
row "decode lossless JPEG" "$(seconds "$tool" decompress "$work/peer_jpeg.dcm" "$work/o.dcm")" \
  "$(seconds dcmdjpeg "$work/peer_jpeg.dcm" "$work/p.dcm")"
row "decode JPEG-LS" "$(seconds "$tool" decompress "$work/peer_jls.dcm" "$work/o.dcm")" \
  "$(seconds dcmdjpls "$work/peer_jls.dcm" "$work/p.dcm")"
row "decode RLE" "$(seconds "$tool" decompress "$work/peer_rle.dcm" "$work/o.dcm")" \
  "$(seconds dcmdrle "$work/peer_rle.dcm" "$work/p.dcm")"
row "decode JPEG 2000" "$(seconds "$tool" decompress "$work/peer_j2k.dcm" "$work/o.dcm")" \
  "$(seconds gdcmconv --raw -i "$work/peer_j2k.dcm" -o "$work/p.dcm")"
signed="$work/ct_signed.dcm"
row "encode JPEG 2000 signed" "$(seconds "$tool" compress "$signed" "$work/os.dcm" --ts 1.2.840.10008.1.2.4.90)" \
  "$(seconds gdcmconv --j2k -i "$signed" -o "$work/ps.dcm")"
awk -v ours="$(stat -c %s "$work/os.dcm")" -v peer="$(stat -c %s "$work/ps.dcm")" \
  'BEGIN { printf "%-32s ours %d bytes   peer %d bytes   size ratio %5.3f\n", "JPEG 2000 signed file size", ours, peer, ours / peer }'
