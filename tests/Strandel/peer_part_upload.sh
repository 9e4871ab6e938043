#!/usr/bin/env bash
# A large object in parts through the fault proxy in front of s3rver: an outage in the middle, a
# stop between parts and a restart (the PartUploadPeerTest tests). pydicom writes a 16 MiB
# encapsulated object, which goes up as it is, in parts of 5 MiB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
$py -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
source "$here/../peers/s3rver.sh"
source "$here/../peers/fault_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; fault_proxy_stop; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
$py - "$work/big.dcm" <<'PY'
import os, sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import JPEGBaseline8Bit, generate_uid
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = JPEGBaseline8Bit
ds = Dataset()
ds.file_meta = meta
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
ds.Modality, ds.PatientName = "OT", "Parts^Peer"
ds.Rows = ds.Columns = 64
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
ds.PixelData = encapsulate([b"\xff\xd8" + os.urandom(16 * 1024 * 1024 - 4096) + b"\xff\xd9"])
ds["PixelData"].is_undefined_length = True
ds.save_as(sys.argv[1], write_like_original=False)
PY
s3rver_start "$work/s3" || exit $?
fault_proxy_start "${S3_ENDPOINT##*:}" "$work/proxy"
# Stalls are found after 2 s instead of 120 s, pauses between attempts are 1/60 of theirs.
export PART_WORK_DIR="$work" S3_FAULT_ENDPOINT="http://127.0.0.1:$FAULT_PROXY_PORT" S3_FAULT_RULES="$FAULT_RULES" STRANDEL_TIME_SCALE=60
timeout 300 "$BIN_DIR/Strandel_tests" --gtest_filter='PartUploadPeerTest.*' --gtest_brief=1
