#!/usr/bin/env bash
# The device import through the stand-in host, with the directory-watch program beside the library:
# a Stop right after a burst of writes, a copy with old times and a folder moved in while the
# watcher's queue of changes overflows, and an object the device writes in two steps. Objects made by
# pydicom; waits ten times shorter.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
command -v inotifywait >/dev/null || { echo "SKIP: inotifywait (inotify-tools) missing"; exit 77; }
STRANDEL_TIME_SCALE=10 exec "$PY" "$SOURCE_DIR/tests/host/check_device_stop_and_overflow.py"
