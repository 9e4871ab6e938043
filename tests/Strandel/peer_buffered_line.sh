#!/usr/bin/env bash
# ctest-timeout: 600
# Large objects of the main job going to s3rver in parts over slow uplinks behind deep buffers, in
# real time, one batch of hosts at once: 50 and 100 KB/s, a line that slows from 200 to 50 KB/s,
# buffers deeper than a part, a held line. Read through the rows the upload list draws: no stall said
# while the lines move, one said within the limit when a line holds, the rate following the line,
# every object stored whole (tests/host/check_buffered_line.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, numpy, botocore" 2>/dev/null || { echo "SKIP: pydicom, numpy or botocore missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/s3_behind_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; s3_behind_proxy_stop; rm -rf "$work"; exit $rc' EXIT
s3_behind_proxy_start "$work" || exit $?
timeout 560 "$PY" "$SOURCE_DIR/tests/host/check_buffered_line.py"
