#!/usr/bin/env bash
# The DICOM client (dcm_scu) against Orthanc, started once: echo, then about 200 files (JPEG
# lossless and JPEG-LS copies among them) forwarded as Explicit VR Little Endian; each instance
# Orthanc holds afterwards has the source's element values and decoded pixels.
set -euo pipefail
source "$SOURCE_DIR/tests/common/orthanc_peer.sh"
for tool in Orthanc curl dcmcjpls dcmcjpeg gdcminfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }

work=$(mktemp -d)
orthanc_pid=""
cleanup() {
  [[ -n "$orthanc_pid" ]] && kill "$orthanc_pid" 2>/dev/null && wait "$orthanc_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
orthanc_start "$work" || exit 1

# 200 objects with instance UIDs of their own: 100 copies of pydicom's CT image, then 100 of its MR
# image, every third one JPEG-LS and every third one JPEG lossless. The decompression rewrites the
# derivation description and lossy-history elements, which are left out of the comparison.
/usr/bin/python3 - "$work/files" <<'PY'
import os, subprocess, sys, pydicom, pydicom.data
from pydicom.uid import generate_uid
out = sys.argv[1]
os.makedirs(out)
for i in range(200):
    ds = pydicom.dcmread(pydicom.data.get_testdata_file("CT_small.dcm" if i < 100 else "MR_small.dcm"))
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.InstanceNumber = i
    path = os.path.join(out, "%03d.dcm" % i)
    ds.save_as(path)
    tool = {1: "dcmcjpls", 2: "dcmcjpeg"}.get(i % 3)
    if tool:
        # The uncompressed original stays beside it: the lossless pixels must come back exactly.
        raw = os.path.join(out + "-raw", os.path.basename(path))
        os.makedirs(out + "-raw", exist_ok=True)
        os.replace(path, raw)
        subprocess.run([tool, raw, path], check=True)
PY

TCP_NODELAY=1 "$BIN_DIR/dcm_scu" echo --host 127.0.0.1 --port "$dicom_port" --aec ORTHANC | grep -q "echo ok" \
  || { echo "FAIL: echo to Orthanc"; exit 1; }
TCP_NODELAY=1 "$BIN_DIR/dcm_scu" store --host 127.0.0.1 --port "$dicom_port" --aec ORTHANC \
  --ts 1.2.840.10008.1.2.1 "$work/files" >"$work/store.log" || { grep failed "$work/store.log" | head; echo "FAIL: store"; exit 1; }
tail -1 "$work/store.log"

/usr/bin/python3 - "$work" "$api" <<'PY'
import glob, json, os, subprocess, sys, urllib.request
import numpy, pydicom
work, api = sys.argv[1], sys.argv[2]
bad = 0
for source_path in sorted(glob.glob(os.path.join(work, "files", "*.dcm"))):
    source = pydicom.dcmread(source_path)
    request = urllib.request.Request(api + "/tools/lookup", data=str(source.SOPInstanceUID).encode(), method="POST")
    found = [r for r in json.load(urllib.request.urlopen(request)) if r["Type"] == "Instance"]
    if len(found) != 1:
        print("FAIL: %s not in Orthanc" % source_path); bad += 1; continue
    got_path = os.path.join(work, os.path.basename(source_path) + ".orthanc")
    with open(got_path, "wb") as f:
        f.write(urllib.request.urlopen(api + "/instances/%s/file" % found[0]["ID"]).read())
    got = pydicom.dcmread(got_path)
    if got.file_meta.TransferSyntaxUID != "1.2.840.10008.1.2.1":
        print("FAIL: %s stored as %s" % (source_path, got.file_meta.TransferSyntaxUID)); bad += 1; continue
    for e in source:
        if e.tag in (0x7FE00010, 0xFFFCFFFC) or e.tag.element == 0 or e.tag in (0x00082111, 0x00282110, 0x00282112, 0x00282114):
            continue
        if e.tag not in got or got[e.tag].value != e.value:
            print("FAIL: %s %s differs" % (source_path, e.tag)); bad += 1; break
    else:
        raw = os.path.join(work, "files-raw", os.path.basename(source_path))
        expected = pydicom.dcmread(raw if os.path.exists(raw) else source_path).pixel_array
        if not numpy.array_equal(expected, got.pixel_array):
            print("FAIL: %s pixels differ" % source_path); bad += 1
print("%d files checked in Orthanc, %d problems" % (len(glob.glob(os.path.join(work, "files", "*.dcm"))), bad))
sys.exit(1 if bad else 0)
PY
