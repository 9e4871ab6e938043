#!/usr/bin/env bash
# A large object in parts through the fault proxy in front of s3rver: an outage in the middle, a
# stop between parts and a restart, the aborts of a deleted job's upload (the S3 cases of the
# PartUploadPeerTest tests; peer_part_upload_oss.sh runs the OSS ones). part_upload_object.py
# writes a 16 MiB encapsulated object, which goes up as it is, in parts of 5 MiB.
# PART_TESTS and PART_TIME_SCALE choose other cases and another time scale (a real-time run).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
$py -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
source "$here/../peers/s3rver.sh"
source "$here/../peers/fault_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; fault_proxy_stop; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
$py "$here/part_upload_object.py" "$work/big.dcm"
s3rver_start "$work/s3" || exit $?
fault_proxy_start "${S3_ENDPOINT##*:}" "$work/proxy"
# Stalls are found after 2 s instead of 120 s, pauses between attempts are 1/60 of theirs.
export PART_WORK_DIR="$work" S3_FAULT_ENDPOINT="http://127.0.0.1:$FAULT_PROXY_PORT" S3_FAULT_RULES="$FAULT_RULES" STRANDEL_TIME_SCALE=${PART_TIME_SCALE:-60}
timeout 540 "$BIN_DIR/Strandel_tests" --gtest_filter="Stores/PartUploadPeerTest.${PART_TESTS:-*}/S3" --gtest_brief=1
