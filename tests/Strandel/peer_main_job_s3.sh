#!/usr/bin/env bash
# ctest-timeout: 900
# The main job (scripts/main_job.py) with s3rver as its store: a scaled-down busy morning of four
# devices sending at once and a shared-folder drop, every object read back from the bucket with
# botocore and its pixels compared (tests/host/check_main_job_s3.py). Every wait of the check ends on
# an event with a deadline of its own; the rest (writing, encoding and decoding every object, two
# starts of the job) grows with the machine's load, so the limit here only catches a hang.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, numpy, botocore" 2>/dev/null || { echo "SKIP: pydicom, numpy or botocore missing"; exit 77; }
for tool in storescu dcmcjpls gdcminfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
source "$SOURCE_DIR/tests/peers/s3rver.sh"
work=$(mktemp -d)
trap 'rc=$?; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
s3rver_start "$work" || exit $?
timeout 840 "$PY" "$SOURCE_DIR/tests/host/check_main_job_s3.py"
