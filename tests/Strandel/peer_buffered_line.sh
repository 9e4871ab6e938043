#!/usr/bin/env bash
# ctest-timeout: 400
# A large object of the main job going to s3rver in parts over a slow uplink behind a deep buffer,
# in real time, read through the rows the upload list draws: no stall said at the part ends while
# the buffered bytes drain, the object stored whole (tests/host/check_buffered_line.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, numpy, botocore" 2>/dev/null || { echo "SKIP: pydicom, numpy or botocore missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/s3_behind_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; s3_behind_proxy_stop; rm -rf "$work"; exit $rc' EXIT
s3_behind_proxy_start "$work" || exit $?
timeout 380 "$PY" "$SOURCE_DIR/tests/host/check_buffered_line.py"
