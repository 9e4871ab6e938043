#!/bin/bash
# JPEG streams of dcmcjpeg (+e1, +el, +eb, +ee) through our decoders against dcmdjpeg's pixels, and
# our lossless streams through dcmdjpeg.
for tool in dcmcjpeg dcmdjpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
/usr/bin/python3 -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom or numpy missing"; exit 77; }
cd "$(dirname "$0")" && exec /usr/bin/python3 peer_ijg_dcmtk.py "$BIN_DIR/jpg_tool"
