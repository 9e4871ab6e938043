#!/usr/bin/env bash
# Our SCU (dcm_scu) against a raw SCP that announces a tiny maximum PDU length; see peer_tiny_pdu.py.
set -euo pipefail
/usr/bin/python3 -c 'import pydicom, numpy' 2>/dev/null || { echo "SKIP: pydicom or numpy missing"; exit 77; }
exec /usr/bin/python3 "$(dirname "$0")/peer_tiny_pdu.py"
