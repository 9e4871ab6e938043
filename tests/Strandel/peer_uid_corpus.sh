#!/usr/bin/env bash
# import_tool fixup (with a GUID suffix and with a numeric one) and split over pydicom's own test
# files: every UID written is valid for pydicom, and no two distinct UIDs come out as one.
set -euo pipefail
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import pydicom" 2>/dev/null ||
  { echo "SKIP: pydicom missing for /usr/bin/python3"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
exec /usr/bin/python3 "$(dirname "$0")/uid_corpus.py" "$BIN_DIR" "$scratch"
