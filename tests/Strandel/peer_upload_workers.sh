#!/usr/bin/env bash
# The upload workers against the local debug store and s3rver (started once): pydicom writes an
# uncompressed CT and MR, DCMTK a JPEG baseline object, and a CT carrying the cloud marker; the
# UploadWorkersPeer tests upload them; aws-cli and the debug folder give them back, where dcmdump
# must show JPEG lossless for the uncompressed sources, dcmdjpeg must restore their pixels exactly
# and the JPEG object must be stored byte for byte; a cut and an empty copy of the CT are set aside.
# Then s3rver stops and the retry tests run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../peers/s3rver.sh"
py=/usr/bin/python3
$py -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
for tool in dcmdump dcmdjpeg dcmcjpeg; do command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }; done
aws=/usr/bin/aws
[ -x "$aws" ] || { echo "SKIP: awscli missing"; exit 77; }
work=$(mktemp -d)
trap 'rc=$?; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
mkdir -p "$work/src" "$work/got"

$py - "$work/src" "$SOURCE_DIR/tests/DicomJpg" <<'PY'
import subprocess, sys
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
sys.path.insert(0, sys.argv[2])
from peer_common import test_pattern, write_image

out = sys.argv[1]
study = generate_uid()

def image(name, modality, sop_class, bits, marker=None):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, generate_uid()
    ds.Modality, ds.PatientName = modality, "Upload^Peer"
    ds.Rows = ds.Columns = 64
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, bits, bits - 1, 0
    ds.PixelData = test_pattern(1, 64, 64, 1, bits, len(name))[0].astype("<u2").tobytes()
    if marker:
        ds.add_new(0x00390010, "LO", "KORVAL")
        ds.add_new(0x00390005, "LO", marker)
    ds.save_as(f"{out}/{name}", write_like_original=False)

image("ct.dcm", "CT", "1.2.840.10008.5.1.4.1.1.2", 12)
image("mr.dcm", "MR", "1.2.840.10008.5.1.4.1.1.4", 16)
image("korval.dcm", "CT", "1.2.840.10008.5.1.4.1.1.2", 12, "KORVAL Software Cloud Ver2.0")
write_image(f"{out}/plain8.dcm", test_pattern(1, 64, 64, 1, 8, 3), 8, "MONOCHROME2")
ds = pydicom.dcmread(f"{out}/plain8.dcm")
ds.StudyInstanceUID, ds.SeriesInstanceUID = study, generate_uid()
ds.save_as(f"{out}/plain8.dcm")
subprocess.run(["dcmcjpeg", "+eb", f"{out}/plain8.dcm", f"{out}/jpeg.dcm"], check=True)
# Damaged objects as a power loss leaves them: cut inside the pixel data, and empty.
with open(f"{out}/ct.dcm", "rb") as whole:
    data = whole.read()
with open(f"{out}/damaged.dcm", "wb") as cut:
    cut.write(data[:len(data) * 2 // 3])
open(f"{out}/empty.dcm", "wb").close()
with open(f"{out}/keys.txt", "w") as keys:
    for name in ("ct", "mr", "jpeg", "korval"):
        d = pydicom.dcmread(f"{out}/{name}.dcm")
        keys.write(f"{name} {d.StudyInstanceUID}/{d.SeriesInstanceUID}/{d.SOPInstanceUID}.dcm\n")
PY

s3rver_start "$work/s3" || exit $?
export WORK_DIR="$work" STRANDEL_TIME_SCALE=50
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 \
  AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_EC2_METADATA_DISABLED=true
timeout 300 "$BIN_DIR/Strandel_tests" --gtest_filter="UploadWorkersPeerTest.*:-*StoreDown*" --gtest_brief=1

failures=0
fail() { echo "MISMATCH: $*"; failures=$((failures + 1)); }
while read -r name key; do
  debug="$work/debug/$key"
  hashed=$(echo "$key" | "$BIN_DIR/obj_tool" --type AWSS3 key)
  [ "$hashed" != "$key" ] || fail "$name: no hashed levels for S3"
  s3="$work/got/$name.s3"
  if ! "$aws" --endpoint-url "$S3_ENDPOINT" s3 cp "s3://dicom-test/$hashed" "$s3" --only-show-errors 2>/dev/null; then
    fail "$name: not in s3rver under $hashed"; continue
  fi
  if [ "$name" = korval ]; then
    [ ! -e "$debug" ] || fail "korval: stored although marked (UploadMode 1)"
    continue
  fi
  [ -e "$debug" ] || { fail "$name: not in the debug store under $key"; continue; }
  cmp -s "$debug" "$s3" || fail "$name: debug store and s3rver differ"
  if [ "$name" = jpeg ]; then
    cmp -s "$s3" "$work/src/jpeg.dcm" || fail "jpeg: not stored byte for byte"
    continue
  fi
  dcmdump -M -Un +P 0002,0010 "$s3" | grep -q "1.2.840.10008.1.2.4.70" || fail "$name: not JPEG lossless"
  dcmdjpeg "$s3" "$work/got/$name.raw.dcm" || { fail "$name: dcmdjpeg refused it"; continue; }
  /usr/bin/python3 -c "
import sys, pydicom
a, b = pydicom.dcmread(sys.argv[1]), pydicom.dcmread(sys.argv[2])
sys.exit(0 if a.PixelData == b.PixelData and a.SOPInstanceUID == b.SOPInstanceUID else 1)" \
    "$work/src/$name.dcm" "$work/got/$name.raw.dcm" || fail "$name: pixels differ after dcmdjpeg"
done < "$work/src/keys.txt"
[ "$failures" -eq 0 ] || exit 1
echo "stored objects agree with DCMTK and pydicom"

s3rver_stop
timeout 300 "$BIN_DIR/Strandel_tests" --gtest_filter='UploadWorkersPeerTest.StoreDown*' --gtest_brief=1
