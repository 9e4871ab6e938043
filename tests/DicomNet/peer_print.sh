#!/usr/bin/env bash
# Our print SCP (dcm_scp) against DCMTK's print tools: dcmpsprt makes a stored print of an image,
# dcmprscu prints it (printer N-GET, film session and film box N-CREATE, image box N-SET, film
# box N-ACTION, film box and film session N-DELETE) and must report success; the image box that
# reaches the application holds the image's pixels.
set -euo pipefail
for tool in dcmpsprt dcmprscu; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
/usr/bin/python3 -c 'import pydicom, numpy' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
work=$(mktemp -d /tmp/peer_print_XXXXXX)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export TCP_NODELAY=1
mkdir -p "$work/db" "$work/spool" "$work/out"
cat > "$work/print.cfg" <<CFG
[[GENERAL]]
[PRINT]
Spooler = dcmprscu
Directory = $work/spool
[DATABASE]
Directory = $work/db
[[COMMUNICATION]]
[OURS]
Aetitle = STORAGE_AE
Description = our print SCP
Hostname = 127.0.0.1
Port = $port
Type = PRINTER
DisplayFormat = 1,1
FilmSizeID = 8INX10IN
MagnificationType = REPLICATE
MediumType = PAPER
ImplicitOnly = true
SupportsPresentationLUT = false
Supports12Bit = false
CFG
/usr/bin/python3 - "$work/image.dcm" <<'PY'
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
ds = Dataset()
ds.file_meta = FileMetaDataset()
uid = generate_uid()
ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = uid
ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
ds.PatientName, ds.PatientID, ds.Modality = "Print^Test", "PR1", "OT"
ds.Rows = ds.Columns = 64
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
ds.PixelData = (np.arange(64 * 64) % 251).astype(np.uint8).tobytes()
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(sys.argv[1], write_like_original=False)
PY
"$BIN_DIR/dcm_scp" --port "$port" --aet STORAGE_AE --out "$work/out" > "$work/scp.log" 2>&1 &
scp_pid=$!
trap 'kill $scp_pid 2>/dev/null; wait $scp_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
fail() { echo "FAIL: $*"; echo "logs in $work"; exit 1; }
dcmpsprt -c "$work/print.cfg" --printer OURS "$work/image.dcm" > "$work/dcmpsprt.log" 2>&1 || fail "dcmpsprt"
stored=$(ls "$work"/db/SP_*.dcm) || fail "no stored print"
dcmprscu -c "$work/print.cfg" --printer OURS $stored > "$work/dcmprscu.log" 2>&1 || fail "dcmprscu: $(tail -3 "$work/dcmprscu.log")"
grep -q "^E:" "$work/dcmprscu.log" && fail "dcmprscu reported errors: $(grep '^E:' "$work/dcmprscu.log")"
for line in "printer status" "film-session" "film box 1" "imagebox "; do
  grep -q "^$line" "$work/scp.log" || fail "the application saw no '$line'"
done
box=$(ls "$work"/out/imagebox-*.dcm) || fail "no image box written"
/usr/bin/python3 - "$box" "$work/image.dcm" <<'PY' || fail "image box content"
import sys
import numpy as np
import pydicom
box, image = pydicom.dcmread(sys.argv[1]), pydicom.dcmread(sys.argv[2])
item = box.BasicGrayscaleImageSequence[0]
pixels = np.frombuffer(item.PixelData, dtype=np.uint8)[: item.Rows * item.Columns]
assert (item.Rows, item.Columns) == (64, 64), (item.Rows, item.Columns)
assert pixels.tobytes() == image.PixelData, "pixels differ"
PY
rm -rf "$work"
echo "all checks passed"
