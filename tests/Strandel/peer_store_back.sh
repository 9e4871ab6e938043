#!/usr/bin/env bash
# ctest-timeout: 720
# ctest-waits
# A study of the main job going to s3rver while the store refuses every upload for three minutes
# (the fault proxy, 503 SlowDown), in real time: the failed row says when it tries again, the store
# is asked at its pace, and once it answers again the study is stored within a minute and told
# completed to the host after its failure (tests/host/check_store_back.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, botocore" 2>/dev/null || { echo "SKIP: pydicom or botocore missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/s3_behind_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; s3_behind_proxy_stop; rm -rf "$work"; exit $rc' EXIT
s3_behind_proxy_start "$work" || exit $?
timeout 660 "$PY" "$SOURCE_DIR/tests/host/check_store_back.py"
