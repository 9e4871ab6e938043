#!/usr/bin/env bash
# The S3 path through the fault-injecting proxy (s3_fault_proxy.py) in front of s3rver, both on
# loopback and started once: 503s on HEAD, GET and parts, bodies cut or stalled, a made-up object
# above 2 GiB, a resume answered by another version, a download broken every 3 MB, a failing
# completion, failure reasons, refusal codes and secrets in every log (the S3FaultTest tests), then
# the TLS reason and the CA-file setting against nginx under a test CA (the S3TlsTest tests).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
[ -x "$py" ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "SKIP: nginx missing"; exit 77; }
source "$here/../peers/s3rver.sh"
source "$here/../peers/http_peers.sh"
source "$here/../peers/fault_proxy.sh"
work=$(mktemp -d)
trap 'rc=$?; fault_proxy_stop; s3rver_stop; http_peers_stop; rm -rf "$work"; exit $rc' EXIT
s3rver_start "$work" || exit $?
http_peers_start "$work/http"
fault_proxy_start "${S3_ENDPOINT##*:}" "$work/proxy"

# Stalls are found after 2 s instead of 120 s, pauses between attempts are 1/60 of theirs.
export S3_FAULT_ENDPOINT="http://127.0.0.1:$FAULT_PROXY_PORT" S3_FAULT_RULES="$FAULT_RULES" STRANDEL_TIME_SCALE=60
export S3_TLS_ENDPOINT="$HTTPS_BASE" S3_TLS_CA="$TEST_CA"
timeout 600 "$BIN_DIR/WebService_tests" --gtest_filter='S3FaultTest.*:S3TlsTest.*' --gtest_brief=1
