#!/usr/bin/env bash
# Drawing and decoding checked with independent readers: PIL probes the pixels, ImageMagick writes
# the pictures in five formats.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import PIL" 2>/dev/null || { echo "python3-pil is missing"; exit 77; }
[ -x /usr/bin/convert ] || { echo "ImageMagick (convert) is missing"; exit 77; }
exec "$PY" "$SOURCE_DIR/tests/Graphics/check_drawing.py"
