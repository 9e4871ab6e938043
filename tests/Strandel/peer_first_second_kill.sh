#!/usr/bin/env bash
# New studies killed in their first second, then taken back: every registration carries its own study's
# patient (name, sex, age, ID) and Modality (tests/host/check_first_second_kill.py).
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
exec timeout 600 "$PY" "$SOURCE_DIR/tests/host/check_first_second_kill.py"
