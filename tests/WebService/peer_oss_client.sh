#!/usr/bin/env bash
# ctest-waits
# The OSS client against the Python OSS fake, which checks both signature forms with its own code:
# single and multipart uploads with progress, a refused part, an empty file, ranged part-wise
# downloads, listings across pages, metadata by HEAD, and a web URL fetched by curl. The fake starts
# once; the OSSClientPeer tests then run against it in one process.
set -euo pipefail
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl missing"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/oss_peer.sh"
scratch=$(mktemp -d)
trap 'oss_peer_stop; rm -rf "$scratch"' EXIT
oss_peer_start "$scratch/oss"
export OSS_PEER_READY=1 STRANDEL_TIME_SCALE=20 PEER_SCRATCH="$scratch"
timeout 300 "$BIN_DIR/WebService_tests" --gtest_filter="${OSS_FILTER:-OSSClientPeer*}" --gtest_brief=1
