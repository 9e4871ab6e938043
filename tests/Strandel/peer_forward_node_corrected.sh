#!/usr/bin/env bash
# ctest-waits
# A forwarding node corrected while forwarding runs (138, and 139 then 138): every queued object
# reaches storescp without a restart. See tests/host/check_forward_node_corrected.py.
exec bash "$(dirname "$0")/peer_forward_node_down.sh" check_forward_node_corrected.py 400
