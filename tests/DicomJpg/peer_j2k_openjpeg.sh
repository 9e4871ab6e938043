#!/bin/bash
# Our JPEG 2000 code-streams against opj_decompress, opj_dump and opj_compress.
for tool in opj_compress opj_decompress opj_dump; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
/usr/bin/python3 -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom or numpy missing"; exit 77; }
cd "$(dirname "$0")" && exec /usr/bin/python3 peer_j2k_openjpeg.py "$BIN_DIR/jpg_tool"
