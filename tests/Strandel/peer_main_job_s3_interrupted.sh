#!/usr/bin/env bash
# ctest-timeout: 1800
# Large objects of the main job going to s3rver in parts, interrupted in the middle by the fault
# proxy (a refused part, a stall, an outage) and by a quit of the host, each read through the rows
# the upload list draws (tests/host/check_main_job_s3_interrupted.py). One s3rver and one proxy serve
# all cases.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, numpy, botocore" 2>/dev/null || { echo "SKIP: pydicom, numpy or botocore missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/s3_behind_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; s3_behind_proxy_stop; rm -rf "$work"; exit $rc' EXIT
s3_behind_proxy_start "$work" || exit $?
timeout 1700 "$PY" "$SOURCE_DIR/tests/host/check_main_job_s3_interrupted.py"
