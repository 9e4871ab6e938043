#!/usr/bin/env bash
# Forwarding a 500-slice CT (512x512, 16 bits, Explicit VR Little Endian, written with pydicom):
# the storage forwarder sending it from its transfer folder, against DCMTK's storescu sending the
# same files, both to one storescp (TCP_NODELAY on both ends) that stores nothing (--ignore), so
# that the senders are compared. Best of three runs each; prints files/s, MB/s and the ratio
# (above 1: the forwarder is faster).
# Usage: bench/storage_forwarder_bench.sh [BIN_DIR] (default build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
[ -x "$bin/storage_forwarder_bench" ] || { echo "missing $bin/storage_forwarder_bench: build it first"; exit 1; }
work=$(mktemp -d)
scp_pid=
trap '[ -n "$scp_pid" ] && kill $scp_pid 2>/dev/null; rm -rf "$work"' EXIT
export TCP_NODELAY=1
/usr/bin/python3 - "$work/src" <<'PY'
import os, sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
out, study, series = sys.argv[1], generate_uid(), generate_uid()
os.makedirs(out)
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
    ds.InstanceNumber = n + 1
    ds.Rows = ds.Columns = 512
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.PixelData = rng.integers(0, 4096, (512, 512), dtype=np.uint16).tobytes()
    ds.save_as(f"{out}/{n:03d}.dcm", write_like_original=False)
PY
count=$(ls "$work/src" | wc -l)
bytes=$(cat "$work"/src/*.dcm | wc -c)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
storescp --ignore -aet OV "$port" > "$work/storescp.log" 2>&1 &
scp_pid=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done

ours=$("$bin/storage_forwarder_bench" "$port" "$work"/src/*.dcm)
best=999999
for _ in 1 2 3; do
  t0=$(date +%s.%N)
  storescu -aec OV +sd 127.0.0.1 "$port" "$work/src" > "$work/storescu.log" 2>&1 || { tail -3 "$work/storescu.log"; exit 1; }
  t=$(echo "$(date +%s.%N) - $t0" | bc -l)
  best=$(echo "if ($t < $best) $t else $best" | bc -l)
done
report() { printf "%-12s %8.3f s %8.1f files/s %8.1f MB/s\n" "$1" "$2" "$(echo "$count / $2" | bc -l)" "$(echo "$bytes / 1048576 / $2" | bc -l)"; }
report forwarder "$ours"
report storescu "$best"
printf "ratio (forwarder / storescu, files/s): %.2f\n" "$(echo "$best / $ours" | bc -l)"
