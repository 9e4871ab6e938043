#!/usr/bin/env bash
# The OSS client through the fault proxy (s3_fault_proxy.py, speaking TLS with the fake's
# certificate) in front of the OSS fake, both on loopback and started once: an unavailable store
# is never an absent object, a refusal has its own error code (the OSSFaultTest tests).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/oss_peer.sh"
work=$(mktemp -d)
proxy_pid=""
trap 'rc=$?; [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null; oss_peer_stop; rm -rf "$work"; exit $rc' EXIT
oss_peer_start "$work/oss"

echo "[]" > "$work/rules.json"
/usr/bin/python3 "$here/s3_fault_proxy.py" "$OSS_PORT" "$work/rules.json" "$work/oss/server.pem" "$work/oss/server.key" \
  > "$work/proxy.out" 2>&1 &
proxy_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/proxy.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "proxy did not start:"; cat "$work/proxy.out"; exit 1; }

# The 30 s retry window of a verb lasts 1.5 s, stalls are found after 3 s.
export OSS_FAULT_PORT="$port" OSS_FAULT_RULES="$work/rules.json" STRANDEL_TIME_SCALE=20
timeout 300 "$BIN_DIR/WebService_tests" --gtest_filter='OSSFaultTest.*' --gtest_brief=1
