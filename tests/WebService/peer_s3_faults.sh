#!/usr/bin/env bash
# The S3 path through the fault-injecting proxy (s3_fault_proxy.py) in front of s3rver, both on
# loopback and started once: 503s on HEAD, GET and parts, bodies cut or stalled, a made-up object
# above 2 GiB, failure reasons and secrets in every log (the S3FaultTest tests), then the TLS
# reason and the CA-file setting against nginx under a test CA (the S3TlsTest tests).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
[ -x "$py" ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "SKIP: nginx missing"; exit 77; }
source "$here/../peers/s3rver.sh"
source "$here/../peers/http_peers.sh"
work=$(mktemp -d)
proxy_pid=""
trap 'rc=$?; [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null; s3rver_stop; http_peers_stop; rm -rf "$work"; exit $rc' EXIT
s3rver_start "$work" || exit $?
http_peers_start "$work/http"

echo "[]" > "$work/rules.json"
"$py" "$here/s3_fault_proxy.py" "${S3_ENDPOINT##*:}" "$work/rules.json" > "$work/proxy.out" 2>&1 &
proxy_pid=$!
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/proxy.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "proxy did not start:"; cat "$work/proxy.out"; exit 1; }

# Stalls are found after 2 s instead of 120 s, pauses between attempts are 1/60 of theirs.
export S3_FAULT_ENDPOINT="http://127.0.0.1:$port" S3_FAULT_RULES="$work/rules.json" STRANDEL_TIME_SCALE=60
export S3_TLS_ENDPOINT="$HTTPS_BASE" S3_TLS_CA="$TEST_CA"
timeout 600 "$BIN_DIR/WebService_tests" --gtest_filter='S3FaultTest.*:S3TlsTest.*' --gtest_brief=1
