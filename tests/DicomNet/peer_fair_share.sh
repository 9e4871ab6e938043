#!/usr/bin/env bash
# Flooding peer addresses cannot shut others out of our Storage SCP (dcm_scp); see peer_fair_share.py.
set -euo pipefail
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
exec /usr/bin/python3 "$(dirname "$0")/peer_fair_share.py"
