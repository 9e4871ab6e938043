#!/usr/bin/env bash
# The shared-folder listener in normal mode through the stand-in host: objects pydicom makes from
# its own test files dropped into the shared folder, read back with dcmdump
# (GDCM undoes a lossless compression of the analysis first). Waits ten times shorter.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
command -v dcmdump >/dev/null || { echo "SKIP: dcmdump missing"; exit 77; }
command -v gdcmconv >/dev/null || { echo "SKIP: gdcmconv missing"; exit 77; }
STRANDEL_TIME_SCALE=10 exec "$PY" "$SOURCE_DIR/tests/host/check_shared_folder.py" normal
