#!/usr/bin/env bash
# Our SCP's normalized services against a client of pydicom data sets over a raw socket; see
# peer_normalized.py.
set -euo pipefail
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
exec /usr/bin/python3 "$(dirname "$0")/peer_normalized.py"
