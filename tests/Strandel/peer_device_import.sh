#!/usr/bin/env bash
# The device import and the shared folder through the stand-in host: junk files dropped into the
# shared folder, and a history import over an export folder whose History.ini an earlier version
# wrote. Waits ten times shorter.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
STRANDEL_TIME_SCALE=10 exec "$PY" "$SOURCE_DIR/tests/host/check_device_import.py"
