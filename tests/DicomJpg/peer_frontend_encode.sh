#!/bin/bash
# Our codec front ends' fragments through dcmdjpeg and gdcmconv --raw.
for tool in dcmdjpeg gdcmconv; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
/usr/bin/python3 -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom or numpy missing"; exit 77; }
cd "$(dirname "$0")" && exec /usr/bin/python3 peer_frontend_encode.py "$BIN_DIR/jpg_tool"
