#!/usr/bin/env bash
# The seeded kills as power cuts: the run folder on a file system that keeps only what was flushed,
# every kill a cut, and a device sending again, whole, every association whose release it did not
# see answered; every object answered stored once as sent (tests/host/check_seeded_kills.py with
# SEEDED_KILLS_POWER=1, two rounds; it prints its seeds). Needs root (to mount) and fusepy.
# ctest-timeout: 300
set -euo pipefail
PY=/usr/bin/python3
[ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] || { echo "SKIP: mounting a FUSE file system needs root and /dev/fuse"; exit 77; }
"$PY" -c "import fusepy" 2>/dev/null || { echo "SKIP: python3-fusepy missing"; exit 77; }
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
for tool in storescu dcmcjpeg dcmdjpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
SEEDED_KILLS_POWER=1 SEEDED_KILLS_ROUNDS="${SEEDED_KILLS_ROUNDS:-2}" exec timeout 280 "$PY" "$SOURCE_DIR/tests/host/check_seeded_kills.py"
