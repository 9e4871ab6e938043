#!/usr/bin/env bash
# The upload list's Storage and Worklist SCP through the stand-in host over the shared library:
# DCMTK's echoscu and findscu against them, the work-server fake (twice: work server and mini PACS)
# behind the worklist answers.
set -euo pipefail
PY=/usr/bin/python3
[ -x "$PY" ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
for tool in echoscu findscu dcmdump openssl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
exec timeout 300 "$PY" "$SOURCE_DIR/tests/host/check_dicom_services.py"
