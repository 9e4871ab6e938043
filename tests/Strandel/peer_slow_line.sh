#!/usr/bin/env bash
# ctest-timeout: 600
# ctest-waits
# A large object of the main job going to s3rver in parts over a slow line (the fault proxy's
# throttle), read through the rows the upload list draws: no stall while bytes move, a stall said
# once they stop, quits within seconds, a continued upload's bar and rate
# (tests/host/check_slow_line.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, numpy, botocore" 2>/dev/null || { echo "SKIP: pydicom, numpy or botocore missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/s3_behind_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; s3_behind_proxy_stop; rm -rf "$work"; exit $rc' EXIT
s3_behind_proxy_start "$work" || exit $?
timeout 560 "$PY" "$SOURCE_DIR/tests/host/check_slow_line.py"
