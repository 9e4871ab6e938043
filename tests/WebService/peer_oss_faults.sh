#!/usr/bin/env bash
# ctest-waits
# The OSS client through the fault proxy (s3_fault_proxy.py, speaking TLS with the fake's
# certificate) in front of the OSS fake, both on loopback and started once: an unavailable store
# is never an absent object, a refusal has its own error code, downloads resume after breaks on
# the same version only and hold no copy of the object (the OSSFaultTest tests).
set -euo pipefail
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/oss_peer.sh"
source "$SOURCE_DIR/tests/peers/fault_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; fault_proxy_stop; oss_peer_stop; rm -rf "$work"; exit $rc' EXIT
oss_peer_start "$work/oss"
fault_proxy_start "$OSS_PORT" "$work/proxy" "$work/oss/server.pem" "$work/oss/server.key"

# The 30 s retry window of a verb lasts 1.5 s, stalls are found after 3 s.
export OSS_FAULT_PORT="$FAULT_PROXY_PORT" OSS_FAULT_RULES="$FAULT_RULES" STRANDEL_TIME_SCALE=20
timeout 300 "$BIN_DIR/WebService_tests" --gtest_filter='OSSFaultTest.*' --gtest_brief=1
