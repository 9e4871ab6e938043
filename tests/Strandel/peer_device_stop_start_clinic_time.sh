#!/usr/bin/env bash
# A Stop and a Start 0.2 s apart while the device writes 100 files a second, through the stand-in
# host at the clinic's time: every file arrives.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
command -v inotifywait >/dev/null || { echo "SKIP: inotifywait (inotify-tools) missing"; exit 77; }
STRANDEL_TIME_SCALE=1 exec "$PY" "$SOURCE_DIR/tests/host/check_device_watcher_starts.py" stop_start
