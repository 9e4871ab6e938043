#!/usr/bin/env bash
# The storage forwarder of the main job's set-up while its node (storescp) is away, and after a kill
# of the host with copies queued: every object reaches the node once it is back. See
# tests/host/check_forward_node_down.py.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
for tool in storescu storescp dcmdjpeg openssl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
# The other forwarding checks of the main job's set-up are named here with their time limit.
exec timeout "${2:-400}" "$PY" "$SOURCE_DIR/tests/host/${1:-check_forward_node_down.py}"
