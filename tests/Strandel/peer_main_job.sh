#!/usr/bin/env bash
# The main job (scripts/main_job.py) end to end: storescu sends a CT study to the upload list's
# Storage SCP in the stand-in host, the debug store takes the objects, the work-server fake the
# registration; a kill -9 of the host mid-upload and a restart that finishes the job.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
for tool in storescu dcmdjpeg openssl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
# Another check of the main job may be named, with its time limit in seconds.
exec timeout "${2:-300}" "$PY" "$SOURCE_DIR/tests/host/${1:-check_main_job.py}"
