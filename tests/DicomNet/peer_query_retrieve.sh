#!/usr/bin/env bash
# Our SCP's find, get and move (dcm_scp) against DCMTK's findscu, getscu, movescu and storescp,
# with wlmscpfs answering the same worklist files; see peer_query_retrieve.py.
set -euo pipefail
for tool in findscu getscu movescu storescu storescp wlmscpfs dump2dcm; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -d /usr/share/doc/dcmtk/examples/wlistdb/OFFIS ] || { echo "SKIP: DCMTK worklist samples missing"; exit 77; }
/usr/bin/python3 -c 'import pydicom, numpy' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
exec /usr/bin/python3 "$(dirname "$0")/peer_query_retrieve.py"
