#!/usr/bin/env bash
# The main job (scripts/main_job.py) with s3rver as its store and the store's keys only enciphered
# in server.ini: it deciphers them to count the bucket; it says where its logs are and what reads
# them (tests/host/check_main_job_stored_keys.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, botocore" 2>/dev/null || { echo "SKIP: pydicom or botocore missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/s3rver.sh"
work=$(mktemp -d)
trap 'rc=$?; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
s3rver_start "$work" || exit $?
timeout 180 "$PY" "$SOURCE_DIR/tests/host/check_main_job_stored_keys.py"
