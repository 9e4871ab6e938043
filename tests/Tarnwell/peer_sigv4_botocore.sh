#!/usr/bin/env bash
# Our SigV4 canonical requests, strings to sign, signatures and presigned URLs against botocore's
# signer for the requests the library makes.
set -euo pipefail
py=/usr/bin/python3
"$py" -c 'import botocore.auth' 2>/dev/null || { echo "SKIP: python3-botocore missing"; exit 77; }
exec "$py" "$(dirname "$0")/sigv4_botocore.py" "$BIN_DIR/tarnwell_sign"
