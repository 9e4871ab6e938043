#!/usr/bin/env bash
# Our Storage SCP (dcm_scp) against DCMTK's SCUs and raw-socket peers; see peer_storage_scp.py.
# ctest-timeout: 1800
set -euo pipefail
for tool in echoscu storescu dcmsend dcmdump dcmcjpls dcmcrle gdcmconv gdcminfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
exec /usr/bin/python3 "$(dirname "$0")/peer_storage_scp.py"
