#!/usr/bin/env bash
# Failed jobs of the main job (scripts/main_job.py) are tried again: after the debug store was out,
# after registrations the work-server fake refused, and at the next start (tests/host/check_main_job_retry.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
for tool in storescu openssl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
exec timeout 600 "$PY" "$SOURCE_DIR/tests/host/check_main_job_retry.py"
