#!/usr/bin/env bash
# Orthanc, holding a stored study, pushes it to our Storage SCP (dcm_scp) through its REST call
# /modalities/{id}/store; every instance arrives and reads back with the values Orthanc was given.
set -euo pipefail
source "$SOURCE_DIR/tests/common/orthanc_peer.sh"
command -v Orthanc >/dev/null && command -v curl >/dev/null || { echo "SKIP: Orthanc missing"; exit 77; }
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }

work=$(mktemp -d)
scp_pid="" orthanc_pid=""
cleanup() {
  [[ -n "$orthanc_pid" ]] && kill "$orthanc_pid" 2>/dev/null && wait "$orthanc_pid" 2>/dev/null || true
  [[ -n "$scp_pid" ]] && kill "$scp_pid" 2>/dev/null && wait "$scp_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
scp_port=$(free_port)

"$BIN_DIR/dcm_scp" --port "$scp_port" --aet STORAGE_AE --out "$work/in" >"$work/scp.log" 2>&1 &
scp_pid=$!

orthanc_start "$work" "$scp_port" || exit 1

# One study of three instances (one JPEG-LS compressed), uploaded over REST.
/usr/bin/python3 - "$work/study" <<'PY'
import os, sys, pydicom, pydicom.data
from pydicom.uid import generate_uid
out = sys.argv[1]
os.makedirs(out)
study = generate_uid()
for i, name in enumerate(["CT_small.dcm", "MR_small.dcm", "MR_small_jpeg_ls_lossless.dcm"]):
    ds = pydicom.dcmread(pydicom.data.get_testdata_file(name))
    ds.StudyInstanceUID = study
    ds.PatientID = "STRANDEL-PUSH"
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.save_as(os.path.join(out, "%d.dcm" % i))
PY
for f in "$work"/study/*.dcm; do curl -sf -X POST "$api/instances" --data-binary @"$f" >/dev/null; done
study_id=$(curl -sf "$api/studies" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)[0])')
answer=$(curl -s -X POST "$api/modalities/strandel/store" -d "{\"Resources\":[\"$study_id\"],\"Synchronous\":true}")
echo "Orthanc: $answer"

/usr/bin/python3 - "$work/study" "$work/scp.log" <<'PY'
import sys, pydicom
sent = {}
for i in range(3):
    ds = pydicom.dcmread("%s/%d.dcm" % (sys.argv[1], i))
    sent[ds.SOPInstanceUID] = ds
stored = [l.split()[1] for l in open(sys.argv[2]) if l.startswith("stored ")]
bad = 0
for path in stored:
    got = pydicom.dcmread(path)
    src = sent.pop(got.SOPInstanceUID, None)
    if src is None or got.file_meta.MediaStorageSOPInstanceUID != got.SOPInstanceUID:
        print("unexpected object", path); bad += 1; continue
    for e in src:
        if e.tag.group != 2 and e.tag in got and got[e.tag].value != e.value and not e.tag.is_private:
            print(path, e.tag, "differs"); bad += 1; break
if sent:
    print("not pushed:", list(sent)); bad += 1
print("%d objects pushed, %d problems" % (len(stored), bad))
sys.exit(1 if bad else 0)
PY
