#!/usr/bin/env bash
# The analysis of one object for upload through import_tool, over objects made with pydicom and
# every file pydicom ships; pydicom, dcmdump and dcmdjpeg read what was stored; dcmcjpeg and gdcmconv
# compress the volumes that are split.
set -euo pipefail
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import pydicom, numpy" 2>/dev/null ||
  { echo "SKIP: pydicom or numpy missing for /usr/bin/python3"; exit 77; }
for peer in dcmdump dcmdjpeg dcmcjpeg gdcmconv; do
  command -v "$peer" >/dev/null || { echo "SKIP: $peer missing"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
exec /usr/bin/python3 "$(dirname "$0")/dicom_analysis_cases.py" "$BIN_DIR" "$scratch"
