#!/usr/bin/env bash
# The storage forwarder and the fetch of objects not yet forwarded against real peers: pydicom
# writes the objects (a CT in Implicit VR, panoramic and other 2-D images, one without Series
# Instance UID, one of 100 MB), aws-cli puts the cloud ones into s3rver under the keys obj_tool
# computes, storescp is the remote node (it logs the calling and called AE title of each object),
# and the fake work server lists and takes the marks. The peers start once; the
# StorageForwarderPeer tests then run in one process with every wait shortened twenty times.
# ctest-timeout: 1800
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../peers/s3rver.sh"
source "$here/../peers/work_fake.sh"
py=/usr/bin/python3
$py -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
for tool in storescp dcmdump gdcminfo; do command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }; done
aws=/usr/bin/aws
[ -x "$aws" ] || { echo "SKIP: awscli missing"; exit 77; }
work=$(mktemp -d)
scp_pid=
cleanup() {
  [ -n "$scp_pid" ] && kill "$scp_pid" 2>/dev/null || true
  s3rver_stop
  work_fake_stop
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { $py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

mkdir -p "$work/scp"
$py "$here/forward_objects.py" peer "$work/src"

s3rver_start "$work/s3" || exit $?
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 \
  AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_EC2_METADATA_DISABLED=true
while read -r name path; do
  key=$(echo "$path" | "$BIN_DIR/obj_tool" --type AWSS3 key)
  "$aws" --endpoint-url "$S3_ENDPOINT" s3 cp "$work/src/$name.dcm" "s3://dicom-test/$key" --only-show-errors
done < "$work/src/cloud.txt"

work_fake_start "$work"
port=$(free_port)
TCP_NODELAY=1 storescp -aet OV +xa -od "$work/scp" -fe .dcm -xcr "echo #a #c #f >> $work/scp.log" "$port" \
  > "$work/storescp.out" 2>&1 &
scp_pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.05
done
export FORWARD_DIR="$work" STORESCP_PORT=$port STORESCP_DIR="$work/scp" STORESCP_LOG="$work/scp.log" \
  DOWN_PORT=$(free_port) STRANDEL_TIME_SCALE=20
timeout 1500 "$BIN_DIR/Strandel_tests" --gtest_filter='StorageForwarderPeer*' --gtest_brief=1 ||
  { tail -20 "$work/storescp.out"; tail -5 "$work/fake.err"; exit 1; }
