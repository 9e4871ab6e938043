#!/usr/bin/env bash
# Views opened by the stand-in host over the shared library, checked with Python (PIL reads the
# snapshot) and the log decoder.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import PIL" 2>/dev/null || { echo "python3-pil is missing"; exit 77; }
exec "$PY" "$SOURCE_DIR/tests/host/check_views.py"
