#!/usr/bin/env bash
# The "UploadList" view in the stand-in host over the shared library (PIL draws the button images).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import PIL" 2>/dev/null || { echo "python3-pil is missing"; exit 77; }
exec "$PY" "$SOURCE_DIR/tests/host/check_upload_list_view.py"
