#!/usr/bin/env bash
# ctest-timeout: 1600
# The main job on a file system that keeps only what was flushed, its store s3rver behind the fault
# proxy: power cuts during a large upload in parts, then an outage; power cuts while the store
# refuses aborts, or listings of the uploads begun; the stored object is the one sent and no upload
# is left open
# (tests/host/check_power_cuts_s3.py). Needs root (to mount) and fusepy.
set -euo pipefail
[ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] || { echo "SKIP: mounting a FUSE file system needs root and /dev/fuse"; exit 77; }
PY=/usr/bin/python3
"$PY" -c "import fusepy, pydicom, numpy, botocore" 2>/dev/null || { echo "SKIP: fusepy, pydicom, numpy or botocore missing"; exit 77; }
for tool in storescu dcmdjpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
source "$SOURCE_DIR/tests/peers/s3_behind_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; s3_behind_proxy_stop; rm -rf "$work"; exit $rc' EXIT
s3_behind_proxy_start "$work" || exit $?
timeout 1500 "$PY" "$SOURCE_DIR/tests/host/check_power_cuts_s3.py"
