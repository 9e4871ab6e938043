#!/usr/bin/env bash
# The main job (scripts/main_job.py) against outside text that would rewrite its records: a data set
# whose SOP Instance UID carries a forged "_temp.txt" line naming a file outside the run folder is
# sent through the upload list's Storage SCP beside a plain study; the file stays untouched, and
# the folders of received objects, records, logs, settings and the debug store are private.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
for tool in storescu; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x "$BIN_DIR/dcm_scu" ] || { echo "SKIP: dcm_scu not built"; exit 77; }
exec timeout 300 "$PY" "$SOURCE_DIR/tests/host/check_main_job_records.py"
