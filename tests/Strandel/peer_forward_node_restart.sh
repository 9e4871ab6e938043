#!/usr/bin/env bash
# ctest-timeout: 360
# ctest-waits
# A restart with 30 objects queued for a full node (0xA700): it is probed once, and the queue
# follows once it takes an object. See tests/host/check_forward_node_restart.py.
exec bash "$(dirname "$0")/peer_forward_node_down.sh" check_forward_node_restart.py 320
