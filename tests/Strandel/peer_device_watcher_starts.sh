#!/usr/bin/env bash
# The watcher's starts through the stand-in host: killed while its program cannot be started, then
# startable again; a Stop and a Start 0.2 s apart while the device writes; a copy whose shared-folder
# name is held by another object. Objects made by pydicom; waits five times shorter.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
command -v inotifywait >/dev/null || { echo "SKIP: inotifywait (inotify-tools) missing"; exit 77; }
STRANDEL_TIME_SCALE=5 exec "$PY" "$SOURCE_DIR/tests/host/check_device_watcher_starts.py"
