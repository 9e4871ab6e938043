#!/usr/bin/env bash
# The vendor fix-ups through import_tool, read back by pydicom and dcmdump (one row per rule), and
# the final compression decoded by dcmdjpeg and gdcmconv.
set -euo pipefail
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import pydicom, numpy" 2>/dev/null ||
  { echo "SKIP: pydicom or numpy missing for /usr/bin/python3"; exit 77; }
for peer in dcmdump dcmdjpeg dcmcjpeg gdcmconv; do
  command -v "$peer" >/dev/null || { echo "SKIP: $peer missing"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
here=$(dirname "$0")
status=0
/usr/bin/python3 "$here/vendor_fixups_cases.py" "$BIN_DIR" "$scratch" || status=1
/usr/bin/python3 "$here/vendor_fixups_compression.py" "$BIN_DIR" "$scratch" || status=1
exit $status
