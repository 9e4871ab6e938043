#!/usr/bin/env bash
# Every storage class our Storage SCP (dcm_scp) negotiates takes an object from dcmsend; see
# peer_storage_classes.py.
set -euo pipefail
command -v dcmsend >/dev/null || { echo "SKIP: dcmsend missing"; exit 77; }
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
exec /usr/bin/python3 "$(dirname "$0")/peer_storage_classes.py"
