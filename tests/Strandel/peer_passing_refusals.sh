#!/usr/bin/env bash
# ctest-timeout: 400
# ctest-waits
# Studies of the main job going to s3rver while the store refuses some of their uploads and
# answers the others (the fault proxy: one object refused five times with 503 SlowDown, then every
# second upload): each study completes, its row and the host never call it failed, and every
# object is in the bucket as sent (tests/host/check_passing_refusals.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, botocore" 2>/dev/null || { echo "SKIP: pydicom or botocore missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/s3_behind_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; s3_behind_proxy_stop; rm -rf "$work"; exit $rc' EXIT
s3_behind_proxy_start "$work" || exit $?
timeout 360 "$PY" "$SOURCE_DIR/tests/host/check_passing_refusals.py"
