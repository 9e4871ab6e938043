#!/usr/bin/env bash
# Studies that mix CT slices with XA, OT, DX and PX objects, a CT scout and a CBCT volume, through
# the main job and its reload after a kill, and what the work server is told of them
# (tests/host/check_main_job_mixed_modalities.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
for tool in storescu dcmcjpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
exec timeout 600 "$PY" "$SOURCE_DIR/tests/host/check_main_job_mixed_modalities.py"
