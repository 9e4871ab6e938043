#!/usr/bin/env bash
# ctest-waits
# The shared-folder listener in third mode through the stand-in host (fast mode, waits ten times
# shorter, so a folder counts as imported after thirty quiet seconds). A file is taken on a tick that
# comes within the settle time of the tick that first saw it; shortened more than this, that window
# is shorter than the ticks of a loaded machine, and no file is ever taken.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
STRANDEL_TIME_SCALE=10 exec "$PY" "$SOURCE_DIR/tests/host/check_shared_folder.py" third
