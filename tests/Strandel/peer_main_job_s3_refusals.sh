#!/usr/bin/env bash
# ctest-timeout: 1200
# The main job's S3 store refusing what its keys may not do and what it is too busy for: listings
# of a stored object's uploads refused with 403, every PUT refused with SlowDown for a while
# (tests/host/check_main_job_s3_refusals.py). One s3rver and one proxy serve both.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, numpy, botocore" 2>/dev/null || { echo "SKIP: pydicom, numpy or botocore missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/s3_behind_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; s3_behind_proxy_stop; rm -rf "$work"; exit $rc' EXIT
s3_behind_proxy_start "$work" || exit $?
timeout 1100 "$PY" "$SOURCE_DIR/tests/host/check_main_job_s3_refusals.py"
