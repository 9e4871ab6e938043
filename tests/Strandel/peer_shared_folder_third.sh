#!/usr/bin/env bash
# The shared-folder listener in third mode through the stand-in host (fast mode, waits thirty times
# shorter, so a folder counts as imported after ten quiet seconds).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
STRANDEL_TIME_SCALE=30 exec "$PY" "$SOURCE_DIR/tests/host/check_shared_folder.py" third
