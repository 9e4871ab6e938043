#!/usr/bin/env bash
# Runs a check of the main job (tests/host/CHECK) with s3rver behind the fault proxy as its store
# (tests/peers/s3_behind_proxy.sh), both started once for the whole check and stopped by their PIDs.
#   main_job_on_s3.sh CHECK SECONDS   the check is given "s3" and ended after SECONDS
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, botocore" 2>/dev/null || { echo "SKIP: pydicom or botocore missing"; exit 77; }
for tool in storescu dcmdjpeg openssl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
source "$SOURCE_DIR/tests/peers/s3_behind_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; s3_behind_proxy_stop; rm -rf "$work"; exit $rc' EXIT
s3_behind_proxy_start "$work" || exit $?
timeout "$2" "$PY" "$SOURCE_DIR/tests/host/$1" s3
