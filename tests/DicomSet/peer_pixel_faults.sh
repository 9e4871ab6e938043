#!/bin/bash
# Pixel data cases where DCMTK, GDCM and pydicom disagreed with us: offset tables, 8-bit streams
# under Bits Allocated 16, byte-order switches of 32-bit and 8-bit-in-OW data, relabelling without
# pixel data, signed JPEG 2000.
for tool in dcmcjpeg dcmdjpeg dcmcjpls dcmconv dcm2pnm gdcmconv; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
/usr/bin/python3 -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom or numpy missing"; exit 77; }
cd "$(dirname "$0")" && exec /usr/bin/python3 peer_pixel_faults.py "$BIN_DIR/dcm_tool"
