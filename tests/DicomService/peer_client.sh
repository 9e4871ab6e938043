#!/usr/bin/env bash
# The DICOM client (dcm_scu) against DCMTK's storescp and wlmscpfs; see peer_client.py.
# ctest-timeout: 1800
set -euo pipefail
for tool in storescp wlmscpfs dump2dcm dcmdump dcmcjpls dcmcjpeg gdcmconv gdcminfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
exec /usr/bin/python3 "$(dirname "$0")/peer_client.py"
