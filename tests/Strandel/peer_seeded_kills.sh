#!/usr/bin/env bash
# Several studies at once from storescu, in seeded orders, the host killed with SIGKILL at a seeded
# moment and taken back by its reload; every object stored once as it was sent
# (tests/host/check_seeded_kills.py, which prints its seeds).
# ctest-timeout: 300
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
for tool in storescu dcmcjpeg dcmdjpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
exec timeout 280 "$PY" "$SOURCE_DIR/tests/host/check_seeded_kills.py"
