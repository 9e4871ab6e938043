#!/usr/bin/env bash
# Orthanc asks our SCP (dcm_scp) for storage commitment through its REST call
# /modalities/{id}/storage-commitment: the request is answered (Orthanc accepts the job only after
# a successful N-ACTION response) and the application sees every reference, held or not. (Our SCP
# sends its report on the requesting association, right after the response; Orthanc waits for
# reports on associations of their own, so its job stays pending: not checked here.)
set -euo pipefail
source "$SOURCE_DIR/tests/common/orthanc_peer.sh"
command -v Orthanc >/dev/null && command -v curl >/dev/null || { echo "SKIP: Orthanc missing"; exit 77; }
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }

work=$(mktemp -d /tmp/peer_commit_XXXXXX)
scp_pid="" orthanc_pid=""
cleanup() {
  [[ -n "$orthanc_pid" ]] && kill "$orthanc_pid" 2>/dev/null && wait "$orthanc_pid" 2>/dev/null || true
  [[ -n "$scp_pid" ]] && kill "$scp_pid" 2>/dev/null && wait "$scp_pid" 2>/dev/null || true
}
trap cleanup EXIT
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
scp_port=$(free_port)
fail() { echo "FAIL: $*"; echo "logs in $work"; trap - EXIT; cleanup; exit 1; }

mkdir -p "$work/data"
/usr/bin/python3 - "$work/data" <<'PY'
import os, sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
for i in range(3):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    uid = generate_uid()
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = uid
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.PatientID = "COMMIT"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(os.path.join(sys.argv[1], "%d.dcm" % i), write_like_original=False)
PY
TCP_NODELAY=1 "$BIN_DIR/dcm_scp" --port "$scp_port" --aet STORAGE_AE --out "$work/in" --data "$work/data" >"$work/scp.log" 2>&1 &
scp_pid=$!

orthanc_start "$work" "$scp_port" || fail "Orthanc did not start"

references=$(/usr/bin/python3 - "$work/data" <<'PY'
import glob, json, sys, pydicom
refs = [[str(d.SOPClassUID), str(d.SOPInstanceUID)] for d in map(pydicom.dcmread, sorted(glob.glob(sys.argv[1] + "/*.dcm")))]
print(json.dumps(refs))
PY
)
commit() {  # references (JSON list): Orthanc must have had a successful N-ACTION response
  local answer job
  answer=$(curl -s -X POST "$api/modalities/strandel/storage-commitment" -d "{\"DicomInstances\":$1,\"Timeout\":10}") ||
    fail "Orthanc did not answer the storage commitment request"
  job=$(echo "$answer" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin).get("ID",""))' 2>/dev/null) ||
    fail "storage commitment not accepted: $answer"
  [[ -n "$job" ]] || fail "storage commitment not accepted: $answer"
  curl -sf "$api/storage-commitment/$job" >/dev/null || fail "Orthanc has no job $job"
}
commit "$references"
grep -q "^commit 3 failed 0" "$work/scp.log" || fail "the application did not see the three references"
missing=$(echo "$references" | /usr/bin/python3 -c 'import json,sys; r=json.load(sys.stdin); r.append([r[0][0], "1.2.3.4.5.6.7.8.9"]); print(json.dumps(r))')
commit "$missing"
grep -q "^commit 3 failed 1" "$work/scp.log" || fail "the application did not see the unknown reference"
rm -rf "$work"
echo "all checks passed"
