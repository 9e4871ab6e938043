#!/usr/bin/env bash
# ctest-timeout: 600
# ctest-waits
# The watcher killed 70 s into a spell of a full task disk (a tmpfs, so root only), through the
# stand-in host at the clinic's time: once the disk is freed every file arrives once, as written.
set -euo pipefail
PY=/usr/bin/python3
[ "$(id -u)" -eq 0 ] || { echo "SKIP: mounting a tmpfs for the task folder needs root"; exit 77; }
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
command -v inotifywait >/dev/null || { echo "SKIP: inotifywait (inotify-tools) missing"; exit 77; }
STRANDEL_TIME_SCALE=1 exec "$PY" "$SOURCE_DIR/tests/host/check_device_full_spell.py" killed_once
