#!/usr/bin/env bash
# Per-request time of the web API client's plain, enciphered and signed forms against a plain curl
# POST to the same fake work server, in one run (µs per request and ratios). curl sends all its
# requests from one process over one connection, as the client does.
# Usage: bench/web_api_bench.sh [build dir] [requests]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
count=${2:-500}
work=$(mktemp -d)
fake=""
trap 'rc=$?; [ -n "$fake" ] && kill "$fake" 2>/dev/null; rm -rf "$work"; exit $rc' EXIT
/usr/bin/python3 "$root/tests/fakes/work_server.py" "$root" 4719305862 bench-secret > "$work/port" &
fake=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
server="http://127.0.0.1:$(head -1 "$work/port")"

body='{"command":"/getpatbyname","userID":"u-1","patName":"王五","page":1}'
for _ in $(seq 1 "$count"); do printf 'url = "%s/getpatbyname"\noutput = "/dev/null"\n' "$server"; done > "$work/curl.cfg"
start=$(date +%s%N)
curl -s -H 'content-type: application/json' --data-binary "$body" -K "$work/curl.cfg"
curl_us=$(( ($(date +%s%N) - start) / 1000 / count ))
# The client opens one connection per request (one object per request); curl likewise here.
start=$(date +%s%N)
curl -s -H 'content-type: application/json' -H 'Connection: close' --data-binary "$body" -K "$work/curl.cfg"
curl_new_us=$(( ($(date +%s%N) - start) / 1000 / count ))

WORK_SERVER="$server" BENCH_SCRATCH="$work" "$build/bin/web_api_bench" "$count" > "$work/ours"
echo "curl POST, one connection      : ${curl_us} us/request ($count requests)"
echo "curl POST, connection each time: ${curl_new_us} us/request"
while read -r form us; do
  printf '%-5s: %s us/request, ratio to curl %.2f (one connection), %.2f (connection each time)\n' "$form" "$us" \
    "$(echo "$us / $curl_us" | bc -l)" "$(echo "$us / $curl_new_us" | bc -l)"
done < "$work/ours"
