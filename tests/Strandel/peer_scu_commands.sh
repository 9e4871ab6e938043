#!/usr/bin/env bash
# ctest-waits
# The upload list as a DICOM client through the stand-in host over the shared library: echo against
# storescp; the storage forwarder into two storescp, also with what storescu sends to our Storage
# SCP; the worklist SCU behind our Worklist SCP against wlmscpfs (one normal, one that sleeps during
# the find) queried with findscu. See tests/host/check_scu_commands.py.
set -euo pipefail
PY=/usr/bin/python3
[ -x "$PY" ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
"$PY" -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
for tool in storescp storescu wlmscpfs findscu dump2dcm dcmdump; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
exec timeout 300 "$PY" "$SOURCE_DIR/tests/host/check_scu_commands.py"
