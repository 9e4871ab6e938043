#!/usr/bin/env bash
# A large object in parts to OSS, through the fault proxy (speaking TLS with the fake's certificate)
# in front of the OSS fake: an outage in the middle, a stop between parts and a restart, the aborts
# of a deleted job's upload (the OSS cases of the PartUploadPeerTest tests; peer_part_upload.sh runs
# the S3 ones). part_upload_object.py writes a 16 MiB encapsulated object, which goes up as it is,
# in parts of 5 MiB.
# PART_TESTS and PART_TIME_SCALE choose other cases and another time scale (a real-time run).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
$py -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
source "$here/../peers/oss_peer.sh"
source "$here/../peers/fault_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; fault_proxy_stop; oss_peer_stop; rm -rf "$work"; exit $rc' EXIT
$py "$here/part_upload_object.py" "$work/big.dcm"
oss_peer_start "$work/oss"
fault_proxy_start "$OSS_PORT" "$work/proxy" "$work/oss/server.pem" "$work/oss/server.key"
# Stalls are found after 1 s instead of 60 s, pauses between attempts are 1/60 of theirs.
export PART_WORK_DIR="$work" OSS_FAULT_PORT="$FAULT_PROXY_PORT" OSS_FAULT_RULES="$FAULT_RULES" STRANDEL_TIME_SCALE=${PART_TIME_SCALE:-60}
timeout 540 "$BIN_DIR/Strandel_tests" --gtest_filter="Stores/PartUploadPeerTest.${PART_TESTS:-*}/OSS" --gtest_brief=1
