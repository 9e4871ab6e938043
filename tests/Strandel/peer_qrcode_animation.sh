#!/usr/bin/env bash
# The QR-code view's loading animation as the stand-in host sees it, read with PIL.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import PIL" 2>/dev/null || { echo "SKIP: python3-pil is missing"; exit 77; }
exec "$PY" "$SOURCE_DIR/tests/host/check_qrcode_view.py"
