#!/bin/bash
# Peer-compressed fragments (DCMTK, GDCM, pydicom's test files) through our codec front ends.
for tool in dcmcjpeg dcmdjpeg dcmcjpls dcmdjpls dcmcrle dcmdrle gdcmconv; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
/usr/bin/python3 -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom or numpy missing"; exit 77; }
cd "$(dirname "$0")" && exec /usr/bin/python3 peer_frontend_decode.py "$BIN_DIR/jpg_tool"
