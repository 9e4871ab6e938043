#!/bin/bash
# Objects that come in implicit VR carry no VR for the elements that take the pixels' sign
# (smallest and largest pixel values, pixel padding): written again in an explicit syntax, they
# must say SS or US as their Pixel Representation asks, with their bytes unchanged, as pydicom
# reads them.
/usr/bin/python3 -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom or numpy missing"; exit 77; }
cd "$(dirname "$0")" && exec /usr/bin/python3 peer_pixel_sign_vrs.py "$BIN_DIR/dcm_tool"
