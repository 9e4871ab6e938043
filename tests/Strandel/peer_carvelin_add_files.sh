#!/usr/bin/env bash
# Command 114 through the stand-in host, on files written by pydicom and pydicom's own test files.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "python3-pydicom is missing"; exit 77; }
exec "$PY" "$SOURCE_DIR/tests/host/check_add_files.py"
