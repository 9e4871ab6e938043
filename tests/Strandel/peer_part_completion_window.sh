#!/usr/bin/env bash
# ctest-timeout: 600
# ctest-waits
# A completion the store never answers, in real time on S3 (s3rver) and OSS (the OSS fake) behind
# the fault proxy: it is given up within the outage window (the real-time case of the
# PartUploadPeerTest tests, run by peer_part_upload.sh and peer_part_upload_oss.sh at time scale 1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export PART_TESTS='ACompletionTheStoreNeverAnswersIsGivenUpWithinTheOutageWindow' PART_TIME_SCALE=1
rc=0
for store in peer_part_upload.sh peer_part_upload_oss.sh; do
  bash "$here/$store" || { r=$?; [ $r -eq 77 ] || rc=$r; }
done
exit $rc
