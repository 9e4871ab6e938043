#!/usr/bin/env bash
# A history import through the stand-in host over an export folder with a study folder of mode 000,
# read by a host without root's rights to read past permissions (setpriv), then made readable.
# Objects made by pydicom; waits ten times shorter.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
command -v setpriv >/dev/null || { echo "SKIP: setpriv (util-linux) missing"; exit 77; }
STRANDEL_TIME_SCALE=10 exec "$PY" "$SOURCE_DIR/tests/host/check_device_history_unreadable_folder.py"
