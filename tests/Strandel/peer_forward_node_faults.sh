#!/usr/bin/env bash
# Forwarding past one object the node aborts on or answers late: the rest reach storescp, the
# one goes aside with its reason. See tests/host/check_forward_node_faults.py.
exec bash "$(dirname "$0")/peer_forward_node_down.sh" check_forward_node_faults.py 400
