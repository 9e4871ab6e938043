#!/usr/bin/env bash
# ctest-timeout: 300
# ctest-waits
# A refused store account mended in server.ini while the host runs: the refused job goes
# within a minute, without a new login (tests/host/check_new_keys.py, against s3rver).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, botocore" 2>/dev/null || { echo "SKIP: pydicom or botocore missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/s3rver.sh"
work=$(mktemp -d)
trap 'rc=$?; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
s3rver_start "$work" || exit $?
timeout 280 "$PY" "$SOURCE_DIR/tests/host/check_new_keys.py"
