#!/usr/bin/env bash
# Resaving a 200 MB file unchanged (dcm_tool resave, which reads the file and saves it through
# SaveToFile) against dcmconv on the same file in one run: wall time and peak memory (maximum
# resident set) of both processes, with their ratios. Then the same for a file of about a million
# short elements (the cost of a record per element), and reading with a dump of every value
# (dcm_tool dump, which decodes every value) of both files beside dcmdump.
# DATASET_RESAVE_MB overrides the size. Usage: bench/dataset_resave_bench.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
tool="$build/bin/dcm_tool"
[ -x "$tool" ] || { echo "missing $tool: build the tree first"; exit 1; }
command -v dcmconv >/dev/null || { echo "missing dcmconv"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mb=${DATASET_RESAVE_MB:-200}

/usr/bin/python3 - "$work/big.dcm" "$work/many.dcm" "$mb" <<'PY'
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
big, many, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])

def base():
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.PatientName, ds.Modality = "Bench^Resave", "OT"
    return ds

ds = base()
frames = max(1, mb * 1024 * 1024 // (1024 * 1024 * 2))
ds.Rows, ds.Columns, ds.NumberOfFrames = 1024, 1024, frames
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
ds.PixelData = (np.arange(frames * 1024 * 1024, dtype=np.uint32) % 4093).astype(np.uint16).tobytes()
ds.save_as(big, write_like_original=False)

# One million short private elements: the cost of a record per element.
ds = base()
block = Dataset()
for group in range(0x0009, 0x0009 + 2 * 62, 2):
    ds.add_new((group << 16) | 0x0010, "LO", "BENCH")
    for element in range(0x1000, 0x1000 + 16000):
        ds.add_new((group << 16) | element, "US", element & 0xFFFF)
ds.save_as(many, write_like_original=False)
PY

# Runs a command, prints "seconds peak-kB".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}
ratio() { /usr/bin/python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print('%.2f' % (a / b if b else float('nan')))" "$1" "$2"; }

size_mb=$(( $(stat -c %s "$work/big.dcm") / 1048576 ))
read -r ours_t ours_m < <(measure "$tool" resave "$work/big.dcm" "$work/ours.dcm")
read -r peer_t peer_m < <(measure dcmconv "$work/big.dcm" "$work/peer.dcm")
cmp -s "$work/ours.dcm" "$work/big.dcm" || echo "note: our resave differs from the input"
echo "resave of a ${size_mb} MB file: ours ${ours_t} s / ${ours_m} kB peak, dcmconv ${peer_t} s / ${peer_m} kB peak"
echo "  time ratio ours/dcmconv $(ratio "$ours_t" "$peer_t"), memory ratio $(ratio "$ours_m" "$peer_m"), peak beyond the file $(( ours_m / 1024 - size_mb )) MB"

read -r ours_t ours_m < <(measure "$tool" resave "$work/many.dcm" "$work/many-ours.dcm")
read -r peer_t peer_m < <(measure dcmconv "$work/many.dcm" "$work/many-peer.dcm")
n=$(( $(stat -c %s "$work/many.dcm") / 1024 ))
echo "resave of many.dcm (${n} kB, about a million elements): ours ${ours_t} s / ${ours_m} kB peak, dcmconv ${peer_t} s / ${peer_m} kB peak, memory ratio $(ratio "$ours_m" "$peer_m")"

for f in big many; do
  n=$(( $(stat -c %s "$work/$f.dcm") / 1024 ))
  read -r ours_t ours_m < <(measure "$tool" dump "$work/$f.dcm")
  read -r peer_t peer_m < <(measure dcmdump -q "$work/$f.dcm")
  echo "read+dump of $f.dcm (${n} kB): ours ${ours_t} s / ${ours_m} kB peak, dcmdump ${peer_t} s / ${peer_m} kB peak, memory ratio $(ratio "$ours_m" "$peer_m")"
done
