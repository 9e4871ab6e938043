#!/usr/bin/env bash
# ctest-timeout: 400
# ctest-waits
# A small object of the main job going to s3rver while the store refuses every upload (the fault
# proxy answers each PUT 502, then 503), read through the rows the upload list draws: the failure
# shown within the try window and kept until the store takes the object, the refused PUTs bounded,
# the object stored once the store answers (tests/host/check_refusing_store.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, botocore" 2>/dev/null || { echo "SKIP: pydicom or botocore missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/s3_behind_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; s3_behind_proxy_stop; rm -rf "$work"; exit $rc' EXIT
s3_behind_proxy_start "$work" || exit $?
timeout 360 "$PY" "$SOURCE_DIR/tests/host/check_refusing_store.py"
