#!/usr/bin/env bash
# The main job (scripts/main_job.py) receiving Enhanced CT volumes compressed by dcmcjpeg and
# gdcmconv: slices in the debug store equal to the source frames; objects the analysis cannot take
# answered with a failure and kept in the error folder.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom or numpy missing"; exit 77; }
for tool in storescu dcmsend dcmcjpeg gdcmconv; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
exec timeout 400 "$PY" "$SOURCE_DIR/tests/host/check_main_job_volumes.py"
