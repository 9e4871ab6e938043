#!/bin/bash
# Data-set compression and decompression against DCMTK, GDCM and pydicom.
for tool in dcmcjpeg dcmdjpeg dcmcjpls dcmdjpls dcmcrle dcmdrle gdcmconv; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
/usr/bin/python3 -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom or numpy missing"; exit 77; }
cd "$(dirname "$0")" && exec /usr/bin/python3 peer_compression.py "$BIN_DIR/dcm_tool"
