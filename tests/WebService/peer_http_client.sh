#!/usr/bin/env bash
# The HTTP client against nginx (static files, Range, HEAD, 404, 301, TLS with HTTP/2 and a test CA)
# and the Python HTTP fake (failures for n attempts, redirect loop, slow answers, echo of every
# verb). The peers start once; the client's HttpClientPeer tests then run against them in one
# process, with the retry and report waits shortened by STRANDEL_TIME_SCALE.
set -euo pipefail
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "SKIP: nginx missing"; exit 77; }
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/http_peers.sh"
scratch=$(mktemp -d)
trap 'http_peers_stop; rm -rf "$scratch"' EXIT
http_peers_start "$scratch/peers"
export HTTP_PEERS_READY=1 STRANDEL_TIME_SCALE=20 PEER_SCRATCH="$scratch"
timeout 300 "$BIN_DIR/WebService_tests" --gtest_filter='HttpClientPeer*' --gtest_brief=1
