#!/usr/bin/env bash
# ctest-timeout: 900
# The device import through a spell of a full task disk (a tmpfs, so root only) with the stand-in
# host: the watcher killed 70 s into it (once, twice, after a Stop and Start, in folder mode), the
# host and the watcher killed together and the mark lost, the mark or a task dated an hour ahead of
# the clock. Every file arrives once, as written. The cases run at once, each in a process of its
# own; the kills come in real time, other waits five times shorter.
set -euo pipefail
PY=/usr/bin/python3
[ "$(id -u)" -eq 0 ] || { echo "SKIP: mounting a tmpfs for the task folder needs root"; exit 77; }
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
command -v inotifywait >/dev/null || { echo "SKIP: inotifywait (inotify-tools) missing"; exit 77; }
STRANDEL_TIME_SCALE=5 exec "$PY" "$SOURCE_DIR/tests/host/check_device_full_spell.py"
