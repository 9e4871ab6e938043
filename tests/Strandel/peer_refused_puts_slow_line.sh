#!/usr/bin/env bash
# ctest-timeout: 400
# ctest-waits
# An object of the main job going to s3rver over a slow line (the fault proxy's throttle) while
# every second PUT is answered 503, read through the rows the upload list draws: the bar never
# falls within a pass and no time left of zero is held (tests/host/check_refused_puts_slow_line.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, numpy, botocore" 2>/dev/null || { echo "SKIP: pydicom, numpy or botocore missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/s3_behind_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; s3_behind_proxy_stop; rm -rf "$work"; exit $rc' EXIT
s3_behind_proxy_start "$work" || exit $?
timeout 360 "$PY" "$SOURCE_DIR/tests/host/check_refused_puts_slow_line.py"
