#!/usr/bin/env bash
# Logins through the stand-in host over the shared library against the fake work server; the QR
# view's image read back with zbarimg.
set -euo pipefail
PY=/usr/bin/python3
[ -x "$PY" ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
for tool in openssl qrencode zbarimg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
STRANDEL_TIME_SCALE=10 exec timeout 300 "$PY" "$SOURCE_DIR/tests/host/check_logins.py"
