#!/usr/bin/env bash
# A refused volume's red row, read as the upload list draws it, before and after a restart of the
# host on the same run folder (tests/host/check_refused_row_restart.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom or numpy missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
exec timeout 300 "$PY" "$SOURCE_DIR/tests/host/check_refused_row_restart.py"
