#!/usr/bin/env bash
# ctest-waits
# Forwarding to a node that takes only Implicit VR Little Endian, one out of resources for a while
# and one refusing one object for good. See tests/host/check_forward_node_trouble.py.
exec bash "$(dirname "$0")/peer_forward_node_down.sh" check_forward_node_trouble.py 500
